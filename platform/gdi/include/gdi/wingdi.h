// The drawing layer's Win32 face: device contexts over 32-bit pixel
// surfaces, pens, brushes and rectangular regions as 32-bit handles of the
// process table, the pattern raster operations, and the transfer of packed
// DIBs in every uncompressed format.
//
// Coordinates are device pixels (the only mapping mode is MM_TEXT with the
// origin at the surface's top-left). Every call refuses a handle that was
// never issued, was deleted or is of another kind (last error
// ERROR_INVALID_HANDLE) and returns its documented failure value.
// Thread-safe: one lock serialises the layer; a DC is meant to be used by
// one thread at a time, as on Windows. The bitmap types are in
// kernel/dib_types.h.
#pragma once

#include <kernel/dib_types.h>
#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// ---- Colours.
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// ---- Objects.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;

inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_REGION = 8;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_MEMDC = 10;

// Region complexity, as clip calls report it.
inline constexpr int RGN_ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

// ---- Raster operations (ternary codes: the high word is the truth table).
inline constexpr DWORD SRCCOPY = 0x00CC0020u;
inline constexpr DWORD PATCOPY = 0x00F00021u;
inline constexpr DWORD PATINVERT = 0x005A0049u;
inline constexpr DWORD DSTINVERT = 0x00550009u;
inline constexpr DWORD BLACKNESS = 0x00000042u;
inline constexpr DWORD WHITENESS = 0x00FF0062u;

// ---- Device contexts.

// A memory DC compatible with hdc (0: the screen): an empty 1x1 surface,
// white, as on Windows before a bitmap is selected. Owned by the caller
// until DeleteDC; 0 on failure. Sized surfaces: kelvor::gdi::CreateMemoryDC.
HDC CreateCompatibleDC(HDC hdc);
// Deletes a memory DC made here (FALSE for window DCs: ReleaseDC ends
// those). Objects selected into it stay alive and become deletable.
BOOL DeleteDC(HDC hdc);
// Pushes pen, brush, colours, current position and clip; returns the new
// depth (1 for the first save), 0 on failure.
int SaveDC(HDC hdc);
// Pops back to depth `saved` (> 0) or to the save `-saved` levels up
// (< 0); FALSE for a level that does not exist.
BOOL RestoreDC(HDC hdc, int saved);

// The clip rectangle: window DCs start clipped to what their window asked
// to paint, memory DCs to their surface. Results are region types.
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
// Replaces the clip by a copy of rgn; rgn 0 removes the clip set here.
int SelectClipRgn(HDC hdc, HRGN rgn);
int GetClipBox(HDC hdc, RECT* rect);

// A rectangular region; owned by the caller until DeleteObject.
HRGN CreateRectRgn(int left, int top, int right, int bottom);

// ---- Objects.

// A new pen (PS_SOLID or PS_NULL; width 0 draws one pixel); owned by the
// caller until DeleteObject. 0 for other styles or a negative width.
HPEN CreatePen(int style, int width, COLORREF color);
// A new solid brush; owned by the caller until DeleteObject.
HBRUSH CreateSolidBrush(COLORREF color);
// One of the shared stock objects (the *_BRUSH and *_PEN values); never
// freed, DeleteObject on it does nothing and succeeds. 0 for others.
HGDIOBJ GetStockObject(int object);
// Selects a pen or a brush and returns the one it replaces; a region
// selects the clip (as SelectClipRgn) and returns its region type. 0 for
// anything else (another DC, a deleted object).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// Frees a pen, brush or region. FALSE while the object is selected into a
// DC (Windows leaves that undefined; here it is refused so no DC can reach
// a freed object) and for bogus handles.
BOOL DeleteObject(HGDIOBJ object);
// OBJ_PEN, OBJ_BRUSH, OBJ_REGION, OBJ_FONT, OBJ_DC, OBJ_MEMDC; 0 for anything else.
DWORD GetObjectType(HGDIOBJ object);
// The pen (OBJ_PEN) or brush (OBJ_BRUSH) selected into hdc; the DC keeps
// it, the caller owns nothing. 0 for other types (ERROR_INVALID_PARAMETER)
// and bogus DCs.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);

COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);

// ---- Drawing. All of it is clipped to the surface and the clip rectangle.

// Fills [left, right) x [top, bottom) with brush (not the selected one).
// Returns non-zero on success, as on Windows.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
// A pattern operation with the selected brush: PATCOPY, PATINVERT,
// DSTINVERT, BLACKNESS, WHITENESS. Operations that need a source are
// refused (ERROR_INVALID_PARAMETER). Negative sizes extend left/up.
BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
// The selected brush fills [left, right) x [top, bottom) and the selected
// pen outlines it inside that area (the pen's width in pixels, at least 1).
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
// A line of the selected pen from the current position to (x, y), that end
// excluded; (x, y) becomes the current position. Points beyond +-2^20 are
// refused (ERROR_INVALID_PARAMETER) so a line's walk stays bounded.
BOOL LineTo(HDC hdc, int x, int y);
// The colour at (x, y); CLR_INVALID outside the clip or for a bogus DC.
COLORREF GetPixel(HDC hdc, int x, int y);
// Sets (x, y) and returns the colour set; CLR_INVALID when outside the clip.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);

// Copies the source rectangle of a DIB (width x height from (xSrc, ySrc);
// bottom-up DIBs count ySrc from their bottom row, top-down ones from their
// top) to (xDest, yDest). bits holds the scan lines startScan ..
// startScan + scanLines - 1 in the DIB's own order. Headers: 12-byte
// BITMAPCOREHEADER, 40-byte BITMAPINFOHEADER and the longer V2-V5 forms;
// BI_RGB at 1, 4, 8, 16 (555), 24 and 32 bits, BI_BITFIELDS at 16 and 32.
// Only DIB_RGB_COLORS. Reads no more of bits than the scan lines the call
// announces that the DIB has. Returns the scan lines taken, 0 on failure
// (ERROR_INVALID_PARAMETER for a malformed header, ERROR_NOT_SUPPORTED for
// compressed formats).
int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
                      UINT usage);

// Draws an icon at its own size, alpha-blended over what is there.
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);

// ---- Text, through FreeType with fonts found by fontconfig. Texts are
// UTF-8 (the "ANSI code page" here); a byte that is not UTF-8 shows as
// U+FFFD. Drawing is clipped like everything else; escapement, underline
// and strike-out are accepted and not drawn. Thread-safe.

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
// The background mode of text: OPAQUE (the default) fills each line's box
// with the background colour first. Returns the previous mode, 0 for a
// bogus DC or mode.
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);

inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr int LF_FACESIZE = 32;
struct LOGFONTA {
  LONG lfHeight;  // < 0: the em height in pixels; > 0: the cell height; 0: 13 pixels of em
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;  // 600 and above: bold
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];  // a family name for fontconfig; empty: DejaVu Sans
};
// A font whose face fontconfig chooses for the name, weight and slant (its
// best match when there is no such family). The caller owns it
// (DeleteObject). 0 when no font at all can be found (ERROR_NOT_FOUND, 1168) or
// for a height beyond 4096 pixels (ERROR_INVALID_PARAMETER).
HFONT CreateFontIndirectA(const LOGFONTA* font);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName);
// A DC without a font selected (or whose font was deleted) uses the
// layer's default font, DejaVu Sans at 13 pixels. SelectObject takes fonts
// too and returns the previous one (0 for the default).

// Draws count bytes of text (count < 0: up to the terminating zero) in the
// text colour with its cell's top-left corner at (x, y).
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count);
// The width of the text and the height of a line in the DC's font.
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, SIZE* size);

inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;
// Draws text in rect: lines split at line breaks (none with DT_SINGLELINE)
// and, with DT_WORDBREAK, between words to fit the width; aligned left,
// centred or right, and with DT_SINGLELINE at the top, centre or bottom;
// clipped to rect unless DT_NOCLIP. "&" marks a mnemonic and is dropped
// ("&&" is one "&") unless DT_NOPREFIX. DT_CALCRECT draws nothing and sets
// rect's right and bottom to what the text needs. Returns the height of
// the text, 0 on failure.
int DrawTextA(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format);

#pragma GCC visibility pop
