// kelvor-midl: compiles an interface definition into a binary type library
// and, on request, a C++ header with its identities, DISPIDs and
// enumerations. README.md beside this file has the full language, the
// CMake function kelvor_add_typelib() and the image format.
//
//   kelvor-midl INPUT.idl -o OUTPUT.tlb [--header OUTPUT.h]
//
// The language, in short (comments // and /* */, no preprocessor):
//   [uuid(G), version(1.0), lcid(1033), helpstring("s"), helpfile("f"),
//    helpcontext(0), control] library NAME {
//     importlib("stdole2.tlb");
//     typedef [uuid(G)] enum TAG? { A = -1, B, [helpstring("s")] C = 0x10 } NAME;
//     dispinterface NAME;                               // forward declaration
//     [uuid(G), hidden, helpstring("s")] dispinterface NAME {
//       properties: [id(N), readonly] TYPE NAME;
//       methods:    [id(N), propget|propput|propputref] TYPE NAME([in, out,
//                   retval, optional] TYPE NAME, ...);
//     };
//     [uuid(G), helpstring("s"), control] coclass NAME {
//       [default] dispinterface A; [default, source] dispinterface B;
//     };
//   };
// TYPE: short long int float double CURRENCY BSTR VARIANT_BOOL SCODE HRESULT
// DATE VARIANT void LONG_PTR (VT_I8) IDispatch* IUnknown*, the library's
// enums and dispinterfaces, stdole2's OLE_* aliases and IPictureDisp, each
// followed by up to four '*'.
//
// Errors are printed as "file:line: error: message"; the exit status is 1
// and no output file is touched.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "idl.h"

namespace {

void Usage() { std::fputs("usage: kelvor-midl INPUT.idl -o OUTPUT.tlb [--header OUTPUT.h]\n", stderr); }

// Writes beside the target and renames over it, so a build never sees half
// a file.
bool WriteFileAtomically(const std::string& path, const char* data, std::size_t size) {
  std::error_code ec;
  const std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) return false;
  }
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, tlbPath, headerPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-o" || a == "--header") && i + 1 < argc) {
      (a == "-o" ? tlbPath : headerPath) = argv[++i];
    } else if (!a.empty() && a[0] != '-' && input.empty()) {
      input = a;
    } else {
      Usage();
      return 2;
    }
  }
  if (input.empty() || tlbPath.empty()) {
    Usage();
    return 2;
  }

  std::string text;
  {
    std::FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) {
      std::fprintf(stderr, "%s: error: cannot open the input file\n", input.c_str());
      return 1;
    }
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
      std::fprintf(stderr, "%s: error: cannot read the input file\n", input.c_str());
      return 1;
    }
  }

  try {
    const kelvor::midl::Library lib = kelvor::midl::Parse(input, text);
    const std::vector<std::uint8_t> image = kelvor::midl::WriteImage(lib);
    std::string header;
    if (!headerPath.empty())
      header = kelvor::midl::WriteHeader(lib, std::filesystem::path(input).filename().string());
    if (!WriteFileAtomically(tlbPath, reinterpret_cast<const char*>(image.data()), image.size())) {
      std::fprintf(stderr, "%s: error: cannot write the type library\n", tlbPath.c_str());
      return 1;
    }
    if (!headerPath.empty() && !WriteFileAtomically(headerPath, header.data(), header.size())) {
      std::fprintf(stderr, "%s: error: cannot write the header\n", headerPath.c_str());
      return 1;
    }
  } catch (const kelvor::midl::CompileError& e) {
    std::fprintf(stderr, "%s:%d: error: %s\n", e.file.c_str(), e.line, e.message.c_str());
    return 1;
  }
  return 0;
}
