// Loading libraries from memory, from image files and from the TYPELIB
// resources of modules.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <kernel/module.h>
#include <kernel/resource.h>
#include <kernel/text.h>
#include <ole/com_ptr.h>
#include <ole/typelib.h>

#include "typelib/format.h"
#include "typelib/library.h"
#include "typelib/load.h"
#include "typelib/stdole_names.h"

namespace kelvor::typelib {
namespace {

// The four bytes that open every ELF file; LoadFromPath uses them to tell a module from a bare
// type library image.
constexpr char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr const char* kResourceType = "TYPELIB";
// Resource numbers are WORDs.
constexpr unsigned long kMaxResourceId = 0xFFFF;

// Owns a file descriptor, so each return from ReadFile closes it. A negative value, as from a
// failed open, is held but not closed. Copying is disabled because two owners would close the same
// descriptor twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// stat follows symbolic links, so a link to a regular file counts; a missing path or a directory
// gives false.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string AbsolutePath(const std::string& path) {
  char buf[PATH_MAX];
  // Falls back to the path as given when it can't be resolved.
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

// Truncate serves the look at a file's first bytes; Refuse serves whole images, where a cut-off
// copy would be useless.
enum class Oversize { Truncate, Refuse };

// Reads a regular file, or its first max bytes; with Oversize::Refuse a file
// larger than max fails instead.
[[nodiscard]] HRESULT ReadFile(const std::string& path, std::size_t max, Oversize oversize,
                               std::vector<std::uint8_t>* out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return TYPE_E_CANTLOADLIBRARY;
  struct stat st {};
  // Type and size are taken from the open descriptor, so they describe the file actually being
  // read, even if the path has since come to name another.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return TYPE_E_CANTLOADLIBRARY;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The minimum is taken in 64 bits before narrowing, so a huge file size can't wrap to a small
  // one.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, max));
  if (size > max && oversize == Oversize::Refuse) return TYPE_E_INVDATAREAD;
  out->resize(want);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd.get(), out->data() + got, want - got);
    // read may deliver fewer bytes than asked or be interrupted by a signal; the loop continues
    // from got in both cases.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the unread tail if the file ended before the size fstat gave.
  out->resize(got);
  return S_OK;
}

[[nodiscard]] HRESULT LoadFromModule(const std::string& path, WORD resourceId, ITypeLib** out,
                                     std::string* diagnostic) {
  const HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    if (diagnostic) *diagnostic = "cannot load module " + path;
    return TYPE_E_CANTLOADLIBRARY;
  }
  // Stays the result if the resource is missing or can't be locked.
  HRESULT hr = TYPE_E_CANTLOADLIBRARY;
  const HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(resourceId), kResourceType);
  if (res) {
    const HGLOBAL data = LoadResource(module, res);
    const void* bytes = data ? LockResource(data) : nullptr;
    // bytes points into the loaded module, so parsing has to finish before FreeLibrary below.
    if (bytes) hr = LoadTypeLibFromMemory(bytes, SizeofResource(module, res), out, diagnostic);
  } else if (diagnostic) {
    *diagnostic = path + " has no TYPELIB resource " + std::to_string(resourceId);
  }
  // The image was copied; the library needs nothing of the module.
  FreeLibrary(module);
  return hr;
}

bool IsStdOleName(const std::string& path) {
  // The whole path must be the bare file name; one with a directory in front differs in length and
  // is treated as an ordinary path.
  if (path.size() != stdole::kFileName.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(path[i])) != stdole::kFileName[i]) return false;
  return true;
}

}  // namespace

// Tries the built-in library, then a regular file, then the "module\N" form. On success *out holds
// a reference for the caller. registeredPath may be null and is meaningful only on success, since
// it can be set before the load fails.
HRESULT LoadFromPath(const std::string& path, ITypeLib** out, std::string* registeredPath) {
  *out = nullptr;
  if (path.empty()) return TYPE_E_CANTLOADLIBRARY;
  // A real file of that name in the current directory takes precedence over the built-in library.
  if (IsStdOleName(path) && !IsRegularFile(path)) {
    TypeLibrary* builtin = StdOleLibrary();
    if (!builtin) return E_OUTOFMEMORY;
    builtin->AddRef();
    *out = builtin;
    if (registeredPath) *registeredPath = std::string(stdole::kFileName);
    return S_OK;
  }
  if (IsRegularFile(path)) {
    std::vector<std::uint8_t> head;
    HRESULT hr = ReadFile(path, sizeof kElfMagic, Oversize::Truncate, &head);
    if (FAILED(hr)) return hr;
    const std::string absolute = AbsolutePath(path);
    if (registeredPath) *registeredPath = absolute;
    // A file shorter than four bytes gives a shorter head, so the size is tested first. A module
    // named without a number uses resource 1.
    if (head.size() == 4 && std::equal(head.begin(), head.end(), kElfMagic))
      return LoadFromModule(absolute, 1, out, nullptr);
    std::vector<std::uint8_t> image;
    hr = ReadFile(path, tlbfmt::kMaxImageBytes, Oversize::Refuse, &image);
    if (FAILED(hr)) return hr;
    return LoadTypeLibFromMemory(image.data(), image.size(), out);
  }
  // "module\N": resource N of the module.
  const std::size_t slash = path.rfind('\\');
  // At least one and at most five characters may follow the backslash: with five, size minus slash
  // is 6. This also keeps id at 99999 or below, so the sum can't overflow.
  if (slash == std::string::npos || slash + 1 >= path.size() || path.size() - slash > 6) return TYPE_E_CANTLOADLIBRARY;
  unsigned long id = 0;
  for (std::size_t i = slash + 1; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return TYPE_E_CANTLOADLIBRARY;
    id = id * 10 + static_cast<unsigned long>(path[i] - '0');
  }
  const std::string module = path.substr(0, slash);
  // Five digits can still exceed a WORD: 70000 is refused here, before the cast below would cut it
  // down to 4464.
  if (id == 0 || id > kMaxResourceId || !IsRegularFile(module)) return TYPE_E_CANTLOADLIBRARY;
  const std::string absolute = AbsolutePath(module);
  // The number is written back from its value, so "\007" is registered as "\7".
  if (registeredPath) *registeredPath = absolute + "\\" + std::to_string(id);
  return LoadFromModule(absolute, static_cast<WORD>(id), out, nullptr);
}

}  // namespace kelvor::typelib

HRESULT LoadTypeLibFromMemory(const void* data, std::size_t size, ITypeLib** lib, std::string* diagnostic) try {
  using namespace kelvor::typelib;
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  // Null data is refused only with a nonzero size; an empty image goes on to ParseImage, which
  // decides the result.
  if (!data && size) return E_INVALIDARG;
  LibraryModel model;
  const HRESULT hr = ParseImage(static_cast<const std::uint8_t*>(data), size, &model, diagnostic);
  if (FAILED(hr)) return hr;
  // The new library starts with one reference, which passes straight to the caller.
  TypeLibrary* created = TypeLibrary::Create(std::move(model));
  if (!created) return E_OUTOFMEMORY;
  *lib = created;
  return S_OK;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return E_OUTOFMEMORY;
}

// REGKIND_DEFAULT only loads here; LoadTypeLibEx writes a registration just for REGKIND_REGISTER.
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib) { return LoadTypeLibEx(file, REGKIND_DEFAULT, lib); }

HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** lib) try {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  if (!file) return E_INVALIDARG;
  if (kind != REGKIND_DEFAULT && kind != REGKIND_REGISTER && kind != REGKIND_NONE) return E_INVALIDARG;
  const std::string path = kelvor::Utf16ToUtf8(std::u16string_view(file, kelvor_wcslen(file)));
  std::string registered;
  kelvor::ComPtr<ITypeLib> loaded;
  // registered receives the resolved location rather than the caller's spelling, so a registration
  // doesn't depend on the current directory when the path could be resolved.
  HRESULT hr = kelvor::typelib::LoadFromPath(path, loaded.put(), &registered);
  if (FAILED(hr)) return hr;
  if (kind == REGKIND_REGISTER) {
    const std::u16string wide = kelvor::Utf8ToUtf16(registered);
    hr = RegisterTypeLib(loaded.get(), wide.c_str(), nullptr);
    // If registration fails, loaded drops its reference on return and *lib stays null, so the
    // caller has nothing to release.
    if (FAILED(hr)) return hr;
  }
  *lib = loaded.Detach();
  return S_OK;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return E_OUTOFMEMORY;
}
