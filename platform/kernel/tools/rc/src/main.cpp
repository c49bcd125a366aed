// kelvor-rc: compiles a resource script into a C++ source file that
// registers the resources with the kernel when its object is loaded.
//   kelvor-rc [-I dir]... [--depfile file] -o out.cpp script.rc
// The script language is described in ../README.md.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "emit.h"
#include "lexer.h"
#include "parser.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::cerr << "usage: kelvor-rc [-I dir]... [--depfile file] -o out.cpp script.rc\n";
  return 2;
}

// Writes beside the target and renames, so an interrupted build never
// leaves half a file that looks up to date.
bool WriteAtomically(const fs::path& path, const std::string& text) {
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) fs::remove(temporary, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> includes;
  fs::path output, depfile, script;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](fs::path& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "-I") {
      fs::path dir;
      if (!value(dir)) return Usage();
      includes.push_back(dir);
    } else if (a.rfind("-I", 0) == 0) {
      includes.emplace_back(a.substr(2));
    } else if (a == "-o") {
      if (!value(output)) return Usage();
    } else if (a == "--depfile") {
      if (!value(depfile)) return Usage();
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "kelvor-rc: unknown option " << a << "\n";
      return Usage();
    } else if (script.empty()) {
      script = a;
    } else {
      return Usage();
    }
  }
  if (script.empty() || output.empty()) return Usage();

  std::error_code ec;
  // A failed run must not leave an older output looking valid.
  fs::remove(output, ec);
  try {
    rc::Lexer lexer(includes);
    rc::LexResult lexed = lexer.Run(script);
    rc::Parser parser(lexer, std::move(lexed.tokens));
    std::vector<rc::Resource> resources = parser.Run();
    std::set<fs::path> dependencies = lexed.dependencies;
    dependencies.insert(parser.embeddedFiles().begin(), parser.embeddedFiles().end());
    if (!WriteAtomically(output, rc::GenerateSource(resources, script.string()))) {
      std::cerr << "kelvor-rc: cannot write " << output.string() << "\n";
      return 1;
    }
    if (!depfile.empty() && !WriteAtomically(depfile, rc::GenerateDepfile(output, dependencies))) {
      std::cerr << "kelvor-rc: cannot write " << depfile.string() << "\n";
      fs::remove(output, ec);
      return 1;
    }
  } catch (const rc::ScriptError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
