// What each platform layer offers the dynamic linker: only what its public
// headers declare. Symbols are hidden by default and the public headers mark
// their declarations for export, so a function of a namespace that lives in
// a layer's src/ (or in an anonymous namespace) showing up here means the
// layer's interface has grown by accident. The symbols are read from each
// shared object's own dynamic symbol table.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/elf_symbols.h"

namespace {

struct Layer {
  const char* name;
  const char* path;
};
constexpr Layer kLayers[] = {
#include "layers.inc"
};

// Every identifier written in any layer's public headers: a layer may export
// the inline functions and templates of the headers it includes as well.
const std::set<std::string>& PublicIdentifiers() {
  static const std::set<std::string> names = [] {
    std::set<std::string> found;
    const std::regex identifier("[A-Za-z_][A-Za-z0-9_]*");
    for (const auto& layer : std::filesystem::directory_iterator(KELVOR_PLATFORM_DIR)) {
      const auto include = layer.path() / "include";
      if (!std::filesystem::is_directory(include)) continue;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(include)) {
        if (entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), identifier), end; it != end; ++it) {
          found.insert(it->str());
        }
      }
    }
    return found;
  }();
  return names;
}

std::string Demangle(const std::string& symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? std::string(text.get()) : symbol;
}

// The qualified name a demangled symbol stands for, without template
// arguments, parameter lists, return type and qualifiers:
// "int* kelvor::Foo<int>::Bar(char) const" gives "kelvor::Foo::Bar".
std::string QualifiedName(std::string name) {
  static const std::regex operatorName(
      R"(operator(\(\)|\[\]|<=>|<<=|>>=|<<|>>|<=|>=|==|!=|&&|\|\||\+\+|--|->\*|->|[-+*/%^&|~!=<>,]=?))");
  static const std::regex abiTag(R"(\[abi:[A-Za-z0-9_]+\])");
  name = std::regex_replace(name, operatorName, "operator");
  name = std::regex_replace(name, abiTag, "");
  std::string outer;
  int depth = 0;
  for (char c : name) {
    if (c == '<' || c == '(') {
      ++depth;
    } else if (c == '>' || c == ')') {
      --depth;
    } else if (depth == 0) {
      outer += c;
    }
  }
  // A conversion operator names a type after "operator"; keep it whole.
  if (const auto op = outer.find("operator "); op != std::string::npos) {
    const auto start = outer.rfind(' ', op == 0 ? 0 : op - 1);
    std::string whole = outer.substr(start == std::string::npos || op == 0 ? 0 : start + 1);
    for (const std::string cv : {" const", " volatile"}) {
      if (whole.size() > cv.size() && whole.ends_with(cv)) whole.resize(whole.size() - cv.size());
    }
    return whole;
  }
  std::istringstream words(outer);
  std::string word, last;
  while (words >> word) {
    if (word != "const" && word != "volatile" && word != "&" && word != "&&") last = word;
  }
  return last;
}

// Why symbol is not part of a public interface, or empty when it is.
std::string Stray(std::string symbol) {
  const std::set<std::string>& known = PublicIdentifiers();
  // AddressSanitizer's one-definition-rule markers stand for the global
  // they follow.
  static const std::string odrMarker = "__odr_asan.";
  if (symbol.rfind(odrMarker, 0) == 0) symbol = symbol.substr(odrMarker.size());
  if (symbol.rfind("_Z", 0) != 0) return known.count(symbol) ? "" : "not named in a public header";
  std::string name = Demangle(symbol);
  static const std::regex special(
      R"(^(typeinfo name for |typeinfo for |vtable for |VTT for |construction vtable for |guard variable for |non-virtual thunk to |virtual thunk to |covariant return thunk to |TLS init function for |TLS wrapper function for ))");
  name = std::regex_replace(name, special, "");
  // A lambda or unnamed type counts as part of the function it lives in.
  static const std::regex local(R"(::\{(lambda|unnamed type)[^}]*\})");
  const std::string qualified = std::regex_replace(QualifiedName(name), local, "");
  // The standard library's own templates, instantiated for public types,
  // and the inline functions of FLTK's headers, which FLTK exports itself
  // (copies a build without inlining keeps).
  for (const char* library : {"std::", "__gnu_cxx::", "__cxxabiv1::", "Fl::", "Fl_"}) {
    if (qualified.rfind(library, 0) == 0) return "";
  }
  if (name.find("(anonymous namespace)") != std::string::npos) return "anonymous namespace";
  static const std::set<std::string> keywords = {"operator", "unsigned", "signed", "char",
                                                 "short", "int", "long", "bool", "void",
                                                 "float", "double", "const"};
  static const std::regex identifier("[A-Za-z_][A-Za-z0-9_]*");
  for (std::sregex_iterator it(qualified.begin(), qualified.end(), identifier), end; it != end; ++it) {
    const std::string part = it->str();
    if (!keywords.count(part) && !known.count(part)) return "'" + part + "' is in no public header";
  }
  return "";
}

TEST(LayerExports, OnlyWhatThePublicHeadersDeclare) {
  ASSERT_FALSE(PublicIdentifiers().empty());
  for (const Layer& layer : kLayers) {
    SCOPED_TRACE(layer.name);
    std::string error;
    const std::set<std::string> symbols = kelvor::testsupport::DefinedDynamicSymbols(layer.path, &error);
    ASSERT_TRUE(error.empty()) << layer.path << ": " << error;
    EXPECT_FALSE(symbols.empty()) << layer.path << " exports nothing";
    std::string strays;
    for (const std::string& symbol : symbols) {
      const std::string why = Stray(symbol);
      if (!why.empty()) strays += "  " + Demangle(symbol) + " (" + why + ")\n";
    }
    EXPECT_TRUE(strays.empty()) << layer.path << " exports beyond its interface:\n" << strays;
  }
}

// A layer's private module (the code that needs libavcodec, FLTK or
// FreeType, loaded when first needed) offers its layer one function, which
// answers its table of entry points; nothing of it is anyone else's to bind.
struct PrivateModule {
  const char* entry;
  const char* path;
};
constexpr PrivateModule kPrivateModules[] = {
#include "private_modules.inc"
};

TEST(LayerExports, PrivateModulesExportTheirEntryAlone) {
  ASSERT_GT(std::size(kPrivateModules), 0u);
  for (const PrivateModule& module : kPrivateModules) {
    SCOPED_TRACE(module.path);
    std::string error;
    const std::set<std::string> symbols = kelvor::testsupport::DefinedDynamicSymbols(module.path, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(symbols, std::set<std::string>{module.entry});
  }
}

// The reading itself: the kernel's well-known entry points are there, and
// names of hidden helpers are told apart from them.
TEST(LayerExports, ReadsTheInterface) {
  std::string error;
  const std::set<std::string> kernel = kelvor::testsupport::DefinedDynamicSymbols(kLayers[0].path, &error);
  ASSERT_TRUE(error.empty()) << error;
  std::set<std::string> functions;
  for (const std::string& symbol : kernel) {
    const std::string name = Demangle(symbol);
    functions.insert(name.substr(0, name.find('(')));
  }
  EXPECT_TRUE(functions.count("GlobalAlloc"));
  EXPECT_TRUE(functions.count("GetLastError"));
  EXPECT_FALSE(functions.count("kelvor::detail::StorageCache::Take"));
  EXPECT_EQ(Stray("_Z11GlobalAllocjm"), "");
  EXPECT_NE(Stray("_ZN6kelvor6detail12StorageCache4TakeEmPm"), "");
  EXPECT_NE(Stray("_ZN12_GLOBAL__N_16HelperEv"), "");
  EXPECT_EQ(QualifiedName("int* kelvor::Foo<int>::Bar(char) const"), "kelvor::Foo::Bar");
  EXPECT_EQ(QualifiedName("void std::vector<kelvor::X>::push(kelvor::X&&)"), "std::vector::push");
  EXPECT_EQ(QualifiedName("kelvor::Foo::operator bool() const"), "kelvor::Foo::operator bool");
  EXPECT_EQ(QualifiedName("bool operator==(CString const&, char const*)"), "operator");
}

}  // namespace
