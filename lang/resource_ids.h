/* Numbers of the resources that the language libraries (kelvoENU, kelvoDEU)
 * carry and the control looks up in them. Read by the resource scripts and
 * by C and C++ code alike, so it holds nothing but #defines. The numbers are
 * fixed: the control asks for them by number, and a library of another
 * language must answer with the same ones.
 *
 * Different resource kinds have separate number spaces, so the about box
 * and the toolbox bitmap may both be 1, and message 207, icon 207 and
 * control 207 of the information dialog do not collide. */
#ifndef KELVOR_LANG_RESOURCE_IDS_H
#define KELVOR_LANG_RESOURCE_IDS_H

/* Error messages. Those marked "+ path" get a path appended directly after
 * them, with no separator, so their text ends ready for it. */
#define IDS_ERR_NULL_PARAMETER    204 /* a result location or required argument is null */
#define IDS_ERR_FAILURE           205 /* a copy failed for an unlisted reason */
#define IDS_ERR_NO_MEMORY         206
#define IDS_ERR_FILE_WRITE        207
#define IDS_ERR_FILE_NOT_FOUND    208 /* + path */
#define IDS_ERR_INVALID_FILENAME  210
#define IDS_ERR_INVALID_FORMAT    211 /* + path: not an AVI file the control can read */
#define IDS_ERR_INVALID_PARAMETER 212
#define IDS_ERR_FILE_OPEN_FAILED  213
#define IDS_ERR_FILE_IN_USE       215
#define IDS_ERR_NO_IMAGE_LOADED   216 /* no file, or no picture */
#define IDS_ERR_NOT_SUPPORTED     217
#define IDS_ERR_DELETE_FAILED     222 /* + path */

/* printf format, one int: the number of a message that is missing. */
#define IDS_FMT_MISSING_MESSAGE   224

/* One description per compression factor 0 to 3, looked up as
 * IDS_COMPRESSION_NONE + factor. */
#define IDS_COMPRESSION_NONE      218
#define IDS_COMPRESSION_LOW       219
#define IDS_COMPRESSION_MEDIUM    220
#define IDS_COMPRESSION_HIGH      221

/* Texts and formats of the file information dialog. */
#define IDS_INFO_UNAVAILABLE      225 /* shown where a value could not be formatted */
#define IDS_FMT_FILE_SIZE         226 /* printf format, one int: bytes */
#define IDS_FMT_DIMENSIONS        228 /* printf format, two ints: width, height */
#define IDS_FMT_RENAME_FAILED     231 /* AfxFormatString1 format: "%1" is the requested name */
#define IDS_RENAME_FAILED_CAPTION 232 /* caption of the rename failure message box */
#define IDS_FMT_AUDIO_CHANNELS    234 /* printf format, one int */
#define IDS_FMT_VIDEO_STREAMS     235 /* printf format, one int */

/* Last error message of a control that has not failed yet. */
#define IDS_NO_ERROR              237

/* Dialogs. */
#define IDD_ABOUTBOX              1
#define IDD_FILE_INFO             200

/* Icon of the AVI file type, handed out by the control's Icon property. */
#define IDI_FILE_TYPE             207

/* Toolbox picture of the control (16 x 15). */
#define IDB_TOOLBOX               1

/* Controls of IDD_FILE_INFO. The dialog code exchanges its texts by these
 * numbers; IDOK and IDCANCEL are the standard buttons. */
#define IDC_INFO_NAME             201 /* edit: file name with extension, the only editable field */
#define IDC_INFO_SIZE             202
#define IDC_INFO_DIMENSIONS       203
#define IDC_INFO_FRAMES           204
#define IDC_INFO_DURATION         205
#define IDC_INFO_MODIFIED         206
#define IDC_INFO_PREVIEW          207 /* owner-drawn: the first frame, centred */
#define IDC_INFO_FRAME_RATE       213
#define IDC_INFO_VIDEO_STREAMS    215
#define IDC_INFO_AUDIO_CHANNELS   216
#define IDC_INFO_CODEC            218
#define IDC_INFO_FOLDER           219
#define IDC_INFO_AUDIO_FORMAT     220

#endif /* KELVOR_LANG_RESOURCE_IDS_H */
