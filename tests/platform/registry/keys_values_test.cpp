// Keys and values through the Win32-shaped calls on one hive.
#include <cstring>
#include <string>
#include <vector>

#include <kernel/handles.h>

#include "registry_fixture.h"

namespace regtest {
namespace {

using Bytes = std::vector<BYTE>;

// The length is passed separately because the data contains NUL bytes: B("a\0b", 3) keeps three
// bytes, where a length search would stop after the first.
Bytes B(const char* s, std::size_t n) { return Bytes(s, s + n); }

// Outcome of one query. type and data mean something only when rc is ERROR_SUCCESS.
struct Stored {
  LONG rc;
  DWORD type;
  Bytes data;
};

// Asks twice: once without a buffer to learn the size, then again with a buffer of just that size.
// An error in the first call is returned at once with no data.
Stored Query(HKEY key, const char* name) {
  Stored out{0, 0, {}};
  DWORD size = 0;
  out.rc = RegQueryValueExA(key, name, nullptr, &out.type, nullptr, &size);
  if (out.rc != ERROR_SUCCESS) return out;
  out.data.resize(size);
  out.rc = RegQueryValueExA(key, name, nullptr, &out.type, out.data.data(), &size);
  // Trims to the size the second call reported, so data holds stored bytes and nothing else.
  out.data.resize(size);
  return out;
}

class KeysValues : public RegistryTest {};

// Takes one key through its whole life; the steps build on each other, so their order matters.
TEST_F(KeysValues, CreateSetQueryEnumDelete) {
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Orvane\\MFT"));
  ASSERT_EQ(SetString(k.get(), "Editor", "C:\\edit.exe"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k.get(), "Count", 31), ERROR_SUCCESS);
  // Holds a zero byte and 0xFF so that treating binary data as text would cut or change it.
  const BYTE blob[] = {0, 1, 2, 0xFF};
  ASSERT_EQ(RegSetValueExA(k.get(), "Blob", 0, REG_BINARY, blob, sizeof(blob)), ERROR_SUCCESS);

  EXPECT_EQ(GetString(k.get(), "Editor"), "C:\\edit.exe");
  Stored count = Query(k.get(), "Count");
  EXPECT_EQ(count.type, REG_DWORD);
  // Must stop the test on a wrong size, since the memcpy below reads four bytes.
  ASSERT_EQ(count.data.size(), 4u);
  DWORD v = 0;
  std::memcpy(&v, count.data.data(), 4);
  EXPECT_EQ(v, 31u);
  EXPECT_EQ(Query(k.get(), "Blob").data, Bytes(blob, blob + 4));

  ASSERT_EQ(SetString(k.get(), "Editor", "vi"), ERROR_SUCCESS);
  // The new text is shorter than the old one, so leftovers of "C:\edit.exe" would be visible.
  EXPECT_EQ(GetString(k.get(), "Editor"), "vi");
  // Editor was written first but is listed last: names come back sorted, not in the order they
  // were set.
  EXPECT_EQ(ValueNames(k.get()), (std::vector<std::string>{"Blob", "Count", "Editor"}));

  EXPECT_EQ(RegDeleteValueA(k.get(), "Count"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k.get(), "Count"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(k.get(), "Count").rc, ERROR_FILE_NOT_FOUND);

  Key again;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvane", 0, KEY_READ, again.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(again.get()), std::vector<std::string>{"MFT"});
  // The handle is closed before the key is deleted, so this is the plain case; deleting a key that
  // still has open handles is tested in HandleOfADeletedKey.
  k.Close();
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\MFT"), ERROR_SUCCESS);
  Key gone;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvane\\MFT", 0, KEY_READ, gone.out()),
            ERROR_FILE_NOT_FOUND);
  // A failed open leaves no handle behind that a caller could use or close by mistake.
  EXPECT_EQ(gone.get(), 0u);
}

// The same path is used in both hives, so any sharing between them would let the second write
// replace the first.
TEST_F(KeysValues, HivesAreSeparate) {
  Key m(Create(HKEY_LOCAL_MACHINE, "Software\\Same"));
  Key u(Create(HKEY_CURRENT_USER, "Software\\Same"));
  ASSERT_EQ(SetString(m.get(), "Who", "machine"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(u.get(), "Who", "user"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(m.get(), "Who"), "machine");
  EXPECT_EQ(GetString(u.get(), "Who"), "user");
}

TEST_F(KeysValues, CreateMakesIntermediateKeysAndReportsDisposition) {
  Key k;
  DWORD disposition = 0;
  // Neither a nor a\b exists yet, and both are created on the way. The separator at the end adds
  // no extra, empty component.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "a\\b\\c\\", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, k.out(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // The same path in other letters and without the last separator must find the existing key, so
  // the disposition changes to opened.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            k.out(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  Key mid;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "a\\b", 0, KEY_ALL_ACCESS, mid.out()),
            ERROR_SUCCESS);
  // A single "c" shows that the second call added no key under the other spelling.
  EXPECT_EQ(SubKeys(mid.get()), std::vector<std::string>{"c"});
  // Relative to an open key, and doubled separators collapse.
  Key deeper;
  ASSERT_EQ(RegCreateKeyExA(mid.get(), "c\\\\d", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            deeper.out(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  Key check;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "a\\b\\c\\d", 0, KEY_READ, check.out()),
            ERROR_SUCCESS);
  // Doubled and trailing separators are tolerated, but a leading one is refused as a bad path.
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "\\lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            check.out(), nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "vol", 0, nullptr, 1 /*volatile*/, KEY_ALL_ACCESS,
                            nullptr, check.out(), nullptr),
            ERROR_NOT_SUPPORTED);
}

// Lookup ignores case, while the stored spelling is that of the first creation.
TEST_F(KeysValues, NamesAreCaseInsensitiveAndKeepTheirCase) {
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\MixedCase"));
  ASSERT_EQ(SetString(k.get(), "ValueName", "one"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(k.get(), "VALUENAME", "two"), ERROR_SUCCESS);  // same value
  // The second write replaced the data but neither the name nor its case, and added no second
  // entry.
  EXPECT_EQ(ValueNames(k.get()), std::vector<std::string>{"ValueName"});
  EXPECT_EQ(GetString(k.get(), "valuename"), "two");

  Key upper;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\mixedcase", 0, KEY_READ, upper.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(GetString(upper.get(), "VaLuEnAmE"), "two");
  Key soft;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, soft.out()), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(soft.get()), std::vector<std::string>{"MixedCase"});

  // Beyond ASCII: Latin-1, Latin Extended-A, Greek and Cyrillic letters.
  const char* pairs[][2] = {
      {"\xC3\x84pfel", "\xC3\xA4PFEL"},              // Äpfel / äPFEL
      {"\xC5\xB8", "\xC3\xBF"},                      // Ÿ / ÿ
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\x82\xC3\x93" "D\xC5\xB9"},  // Łódź / łÓDŹ
      {"\xCE\xA3\xCE\xB9", "\xCF\x82\xCE\x99"},      // Σι / ςΙ
      {"\xD0\x96\xD1\x83\xD0\xBA", "\xD0\xB6\xD0\xA3\xD0\x9A"},  // Жук / жУК
  };
  // Creates the key in one spelling and looks it up in the other. The strings are UTF-8 bytes, so
  // folding byte by byte would miss these letters; the last stream argument names the pair that
  // failed.
  for (const auto& p : pairs) {
    Key made(Create(k.get(), p[0]));
    Key found;
    EXPECT_EQ(RegOpenKeyExA(k.get(), p[1], 0, KEY_READ, found.out()), ERROR_SUCCESS) << p[0];
  }
  // Letters that only look alike stay apart.
  Key a(Create(k.get(), "i"));
  // The bytes are U+0131, whose Unicode uppercase is plain I. Folding by uppercase alone would
  // therefore match it with the key "i".
  Key dotless;
  EXPECT_EQ(RegOpenKeyExA(k.get(), "\xC4\xB1", 0, KEY_READ, dotless.out()), ERROR_FILE_NOT_FOUND);
}

// The default value is the one with an empty name. It is reached here through the Ex calls and
// through the older calls that take a sub-key path.
TEST_F(KeysValues, DefaultValue) {
  Key k(Create(HKEY_CURRENT_USER, "Software\\Def"));
  // The newer query reports an unset default as missing, unlike the old-style call below.
  EXPECT_EQ(GetString(k.get(), nullptr), "error 2");
  // The old-style helpers read an unset default as an empty string.
  char buf[32] = "x";
  LONG size = sizeof(buf);
  ASSERT_EQ(RegQueryValueA(HKEY_CURRENT_USER, "Software\\Def", buf, &size), ERROR_SUCCESS);
  // Sizes count the terminator, so an empty string is one byte long.
  EXPECT_EQ(size, 1);
  EXPECT_STREQ(buf, "");

  ASSERT_EQ(SetString(k.get(), nullptr, "null name"), ERROR_SUCCESS);
  // A null name and an empty name address the same value: what was set with one is read with the
  // other.
  EXPECT_EQ(GetString(k.get(), ""), "null name");
  // Creates Sub and sets its default value in one call. The length argument is 0, yet the whole
  // string is stored, so the length is taken from the terminator.
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Def\\Sub", REG_SZ, "old style", 0),
            ERROR_SUCCESS);
  Key sub;
  ASSERT_EQ(RegOpenKeyExA(k.get(), "Sub", 0, KEY_READ, sub.out()), ERROR_SUCCESS);
  EXPECT_EQ(GetString(sub.get(), nullptr), "old style");
  size = 0;
  ASSERT_EQ(RegQueryValueA(k.get(), "Sub", nullptr, &size), ERROR_SUCCESS);
  // "old style" has 9 characters; the terminator makes 10. With no buffer the call succeeds and
  // just reports the size, even though size went in as 0.
  EXPECT_EQ(size, 10);
  size = 4;
  EXPECT_EQ(RegQueryValueA(k.get(), "Sub", buf, &size), ERROR_MORE_DATA);
  // The failed call still reports the size needed, so a caller can allocate and try again.
  EXPECT_EQ(size, 10);
  // This call stores strings and nothing else; another type is refused even when the data pointer
  // is valid.
  EXPECT_EQ(RegSetValueA(k.get(), "Sub", REG_DWORD, "x", 0), ERROR_INVALID_PARAMETER);

  // The default value enumerates first, with an empty name.
  ASSERT_EQ(SetString(k.get(), "A", "a"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(k.get()), (std::vector<std::string>{"", "A"}));
}

// How data given to RegSetValueExA comes back from RegQueryValueExA.
TEST_F(KeysValues, TypeAndSizeSemantics) {
  // given is what is written and stored what must come back. When rc is an error, stored is not
  // looked at.
  struct Case {
    const char* what;
    DWORD type;
    Bytes given;
    LONG rc;
    Bytes stored;
  };
  // Exactly 1048576 bytes, the largest size the table expects to be accepted; tooBig has one byte
  // more and must be refused.
  const Bytes big(std::size_t{1} << 20, 7);
  Bytes tooBig(big);
  tooBig.push_back(7);
  // For the two string types a terminator is added when the last byte is not NUL: "abc" given as 3
  // bytes comes back as 4, and the same text given with its NUL stays at 4. An embedded NUL does
  // not count as the end. A DWORD must have exactly 4 bytes, and the other types are stored byte
  // for byte.
  const Case cases[] = {
      {"string with terminator", REG_SZ, B("abc\0", 4), ERROR_SUCCESS, B("abc\0", 4)},
      {"string without terminator gets one", REG_SZ, B("abc", 3), ERROR_SUCCESS, B("abc\0", 4)},
      {"empty string", REG_SZ, {}, ERROR_SUCCESS, B("\0", 1)},
      {"embedded NUL kept", REG_SZ, B("a\0b", 3), ERROR_SUCCESS, B("a\0b\0", 4)},
      {"expand string", REG_EXPAND_SZ, B("%TMP%", 5), ERROR_SUCCESS, B("%TMP%\0", 6)},
      {"dword", REG_DWORD, B("\x1f\0\0\0", 4), ERROR_SUCCESS, B("\x1f\0\0\0", 4)},
      {"dword of 3 bytes", REG_DWORD, B("\1\2\3", 3), ERROR_INVALID_PARAMETER, {}},
      {"dword of 8 bytes", REG_DWORD, B("\1\2\3\4\5\6\7\0", 8), ERROR_INVALID_PARAMETER, {}},
      {"empty binary", REG_BINARY, {}, ERROR_SUCCESS, {}},
      {"multi string as given", 7, B("a\0b\0", 4), ERROR_SUCCESS, B("a\0b\0", 4)},
      {"unknown type as given", 0x1234, B("xy", 2), ERROR_SUCCESS, B("xy", 2)},
      {"largest value", REG_BINARY, big, ERROR_SUCCESS, big},
      {"too large", REG_BINARY, tooBig, ERROR_INVALID_PARAMETER, {}},
  };
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Types"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the key between rows. Without this, a refused write would find the previous row's
    // "v" still there and the not-found check below would fail.
    ASSERT_EQ(RegDeleteTreeA(k.get(), nullptr), ERROR_SUCCESS);
    // For an empty vector data() may be null; with a size of 0 that is accepted.
    const LONG rc = RegSetValueExA(k.get(), "v", 0, c.type, c.given.data(),
                                   static_cast<DWORD>(c.given.size()));
    EXPECT_EQ(rc, c.rc);
    if (c.rc != ERROR_SUCCESS) {
      // A refused write must leave nothing behind, not even a value without data.
      EXPECT_EQ(Query(k.get(), "v").rc, ERROR_FILE_NOT_FOUND);
      continue;
    }
    const Stored s = Query(k.get(), "v");
    EXPECT_EQ(s.rc, ERROR_SUCCESS);
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.data, c.stored);
  }
  // Null data is fine for zero bytes, as in the empty rows above, but not when bytes are promised.
  EXPECT_EQ(RegSetValueExA(k.get(), "v", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
}

// The size argument is in and out: it gives the room available and returns the length needed or
// used.
TEST_F(KeysValues, QuerySizing) {
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Sizes"));
  ASSERT_EQ(RegSetValueExA(k.get(), "s", 0, REG_SZ, reinterpret_cast<const BYTE*>("hello"), 5),
            ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExA(k.get(), "s", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 6u);  // counts the terminator added on write

  char buf[8];
  // A fill that is not in "hello", so a single byte written by the failing call would show.
  std::memset(buf, 'x', sizeof(buf));
  // One short: 5 bytes hold the letters of "hello" but not its terminator.
  size = 5;
  EXPECT_EQ(RegQueryValueExA(k.get(), "s", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buf[0], 'x');  // nothing partial written
  size = 6;
  ASSERT_EQ(RegQueryValueExA(k.get(), "s", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buf, "hello");
  // A buffer without a size is refused because the call cannot know how much fits.
  EXPECT_EQ(RegQueryValueExA(k.get(), "s", nullptr, &type, reinterpret_cast<BYTE*>(buf), nullptr),
            ERROR_INVALID_PARAMETER);
  // The reserved parameter must be null; a pointer is refused even though it points at zero.
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(k.get(), "s", &reserved, &type, nullptr, &size),
            ERROR_INVALID_PARAMETER);
  // Type only.
  type = 0;
  EXPECT_EQ(RegQueryValueExA(k.get(), "s", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
}

// Plain deletion works from the leaves upwards: while Leaf exists, both Tree and Branch are
// refused.
TEST_F(KeysValues, DeleteKeyRefusedWhileItHasSubKeys) {
  Key leaf(Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\Branch\\Leaf"));
  ASSERT_EQ(SetString(leaf.get(), "v", "x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree\\Branch"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree\\Nothing"), ERROR_FILE_NOT_FOUND);
  // A null name is a bad argument, while an empty one names the key behind the handle, here the
  // hive root, which may not be deleted.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);  // the root itself
  // Neither its value "v" nor the open handle leaf stands in the way; sub-keys are what blocks a
  // deletion.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree\\Branch\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree\\Branch"), ERROR_SUCCESS);

  // A key can delete itself through its own handle with an empty sub-key.
  Key self(Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\Self"));
  EXPECT_EQ(RegDeleteKeyA(self.get(), ""), ERROR_SUCCESS);
  // The handle itself is still valid, so the answer is that the key is deleted and not that the
  // handle is invalid.
  EXPECT_EQ(SetString(self.get(), "v", "x"), ERROR_KEY_DELETED);
}

TEST_F(KeysValues, DeleteTree) {
  Key top(Create(HKEY_CURRENT_USER, "Software\\Big"));
  // Creating a\b\c also makes a and a\b, so top ends up with the two direct sub-keys a and e, and
  // the tree under a is three levels deep.
  for (const char* p : {"a\\b\\c", "a\\d", "e"}) {
    Key k(Create(top.get(), p));
    ASSERT_EQ(SetString(k.get(), "v", p), ERROR_SUCCESS);
  }
  ASSERT_EQ(SetString(top.get(), "own", "value"), ERROR_SUCCESS);
  Key keep(Create(HKEY_CURRENT_USER, "Software\\Bigger"));  // shares a prefix, must survive

  ASSERT_EQ(RegDeleteTreeA(top.get(), "a"), ERROR_SUCCESS);
  // One call removed a, a\b, a\b\c and a\d, and left the sibling e alone.
  EXPECT_EQ(SubKeys(top.get()), std::vector<std::string>{"e"});
  EXPECT_EQ(RegDeleteTreeA(top.get(), "a"), ERROR_FILE_NOT_FOUND);

  // No sub-key: empties the key but keeps it.
  ASSERT_EQ(RegDeleteTreeA(top.get(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubKeys(top.get()).empty());
  EXPECT_TRUE(ValueNames(top.get()).empty());
  // The key has to remain usable through the same handle, which tells emptying apart from
  // deleting.
  EXPECT_EQ(SetString(top.get(), "still", "here"), ERROR_SUCCESS);

  // With a sub-key path the named key goes too, even though top still has it open.
  ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Big"), ERROR_SUCCESS);
  Key soft;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, soft.out()), ERROR_SUCCESS);
  // Bigger survives because it is a sibling: matching by the text prefix Software\Big would have
  // removed it as well.
  EXPECT_EQ(SubKeys(soft.get()), std::vector<std::string>{"Bigger"});
}

TEST_F(KeysValues, EnumerationIsInCaseInsensitiveOrder) {
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Order"));
  // Each name is used both as a sub-key and as a value whose text is that name, so a single
  // expected list serves both enumerations.
  for (const char* n : {"b", "_x", "C", "A", "B2", "a1"}) {
    Key sub(Create(k.get(), n));
    ASSERT_EQ(SetString(k.get(), n, n), ERROR_SUCCESS);
  }
  // Compared as uppercase, so '_' (after 'Z') sorts after every letter.
  const std::vector<std::string> expected = {"A", "a1", "b", "B2", "C", "_x"};
  EXPECT_EQ(SubKeys(k.get()), expected);
  EXPECT_EQ(ValueNames(k.get()), expected);

  char name[8];
  // Room for the two letters of "a1" but not for the terminator.
  DWORD size = 2;
  EXPECT_EQ(RegEnumKeyExA(k.get(), 1, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);  // what to pass to fit "a1" and its terminator
  ASSERT_EQ(RegEnumKeyExA(k.get(), 1, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // On success the size leaves the terminator out, unlike the 3 reported when the buffer was too
  // small.
  EXPECT_EQ(size, 2u);
  EXPECT_STREQ(name, "a1");
  size = sizeof(name);
  // Six entries have the indexes 0 to 5, so 6 is the first one past the end; that code is how a
  // caller's loop knows to stop.
  EXPECT_EQ(RegEnumKeyExA(k.get(), 6, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  DWORD type = 0;
  BYTE data[2];
  // The name fits this time and the data does not: "a1" is stored as 3 bytes with its terminator.
  DWORD dataSize = sizeof(data);
  size = sizeof(name);
  EXPECT_EQ(RegEnumValueA(k.get(), 1, name, &size, nullptr, &type, data, &dataSize),
            ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 3u);
  BYTE fits[3];
  dataSize = sizeof(fits);
  // Both sizes were changed by the call before, so they are set again; otherwise the next call
  // would work with whatever that one returned.
  size = sizeof(name);
  ASSERT_EQ(RegEnumValueA(k.get(), 1, name, &size, nullptr, &type, fits, &dataSize),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "a1");
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(reinterpret_cast<char*>(fits), "a1");
}

TEST_F(KeysValues, QueryInfoKey) {
  Key k;
  // The class name is given when the key is created and read back below. The cast is needed
  // because the parameter is a pointer to non-const characters.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Info", 0, const_cast<LPSTR>("Cls"), 0,
                            KEY_ALL_ACCESS, nullptr, k.out(), nullptr),
            ERROR_SUCCESS);
  Key a(Create(k.get(), "short"));
  Key b(Create(k.get(), "a-longer-name"));
  ASSERT_EQ(SetString(k.get(), "v", "twelve chars"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k.get(), "longest-value-name", 1), ERROR_SUCCESS);

  char cls[8];
  DWORD clsSize = sizeof(cls);
  // sd starts at 1 so that the 0 expected below must have been written by the call.
  DWORD subKeys = 0, maxSub = 0, maxClass = 0, values = 0, maxName = 0, maxData = 0, sd = 1;
  DWORD written[2] = {0, 0};
  ASSERT_EQ(RegQueryInfoKeyA(k.get(), cls, &clsSize, nullptr, &subKeys, &maxSub, &maxClass,
                             &values, &maxName, &maxData, &sd, written),
            ERROR_SUCCESS);
  EXPECT_STREQ(cls, "Cls");
  // Name lengths leave out the terminator: "Cls" is 3, "a-longer-name" 13 and "longest-value-name"
  // 18.
  EXPECT_EQ(clsSize, 3u);
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(maxSub, 13u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 18u);
  // Data lengths count it: "twelve chars" is 12 characters plus the terminator, which beats the 4
  // bytes of the DWORD.
  EXPECT_EQ(maxData, 13u);
  EXPECT_EQ(sd, 0u);
  // Written after 2020-01-01 (FILETIME 132223104000000000).
  const unsigned long long filetime =
      (static_cast<unsigned long long>(written[1]) << 32) | written[0];
  // written holds the low half first and the high half second, as a FILETIME does, so the two are
  // joined into one 64-bit number before comparing.
  EXPECT_GT(filetime, 132223104000000000ULL);
}

// The rights asked for on opening decide what a handle may do later. Each row opens the same key
// with one set of rights and tries seven operations.
TEST_F(KeysValues, AccessRightsOfAHandle) {
  Key made(Create(HKEY_LOCAL_MACHINE, "Software\\Rights\\Child"));
  ASSERT_EQ(SetString(made.get(), "v", "x"), ERROR_SUCCESS);

  struct Case {
    const char* what;
    REGSAM sam;
    // The expected code of each operation, in the order in which the loop body performs them.
    LONG query, set, remove, create, enumKeys, deleteKey, deleteTree;
  };
  const LONG ok = ERROR_SUCCESS;
  const LONG no = ERROR_ACCESS_DENIED;
  // Read rights cover querying and enumerating, write rights the changes. KEY_SET_VALUE is enough
  // to set and remove values but not to create or delete keys.
  const Case cases[] = {
      {"read", KEY_READ, ok, no, no, no, ok, no, no},
      {"write", KEY_WRITE, no, ok, ok, ok, no, ok, ok},
      {"set only", KEY_SET_VALUE, no, ok, ok, no, no, no, no},
      {"all", KEY_ALL_ACCESS, ok, ok, ok, ok, ok, ok, ok},
      {"generic read", 0x80000000u, ok, no, no, no, ok, no, no},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Key k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Rights", 0, c.sam, k.out()),
              ERROR_SUCCESS);
    {
      // Puts back through separate handles what an earlier row may have removed: the write row
      // deletes "mine", Leaf and Child. This way a denied call is refused for its rights and not
      // because its target is missing.
      Key child(Create(HKEY_LOCAL_MACHINE, "Software\\Rights\\Child"));
      ASSERT_EQ(SetString(child.get(), "v", "x"), ERROR_SUCCESS);
      Key leaf(Create(HKEY_LOCAL_MACHINE, "Software\\Rights\\Leaf"));
      Key top(Create(HKEY_LOCAL_MACHINE, "Software\\Rights"));
      ASSERT_EQ(SetString(top.get(), "mine", "x"), ERROR_SUCCESS);
    }
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(k.get(), "mine", nullptr, nullptr, nullptr, &size), c.query);
    EXPECT_EQ(SetString(k.get(), "new", "x"), c.set);
    EXPECT_EQ(RegDeleteValueA(k.get(), "mine"), c.remove);
    Key sub;
    // Asks for KEY_READ on the new key, so the outcome depends on the rights of k and not on those
    // wanted for sub.
    EXPECT_EQ(RegCreateKeyExA(k.get(), "Made", 0, nullptr, 0, KEY_READ, nullptr, sub.out(),
                              nullptr),
              c.create);
    char name[16];
    DWORD nameSize = sizeof(name);
    // At least Child and Leaf exist at this point, so index 0 is valid and the result shows the
    // rights alone.
    EXPECT_EQ(RegEnumKeyExA(k.get(), 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              c.enumKeys);
    EXPECT_EQ(RegDeleteKeyA(k.get(), "Leaf"), c.deleteKey);
    EXPECT_EQ(RegDeleteTreeA(k.get(), "Child"), c.deleteTree);
  }
}

// Open handles do not prevent a deletion, but afterwards they answer ERROR_KEY_DELETED, whether
// for the key named in the call or for one below it.
TEST_F(KeysValues, HandleOfADeletedKey) {
  Key held(Create(HKEY_CURRENT_USER, "Software\\Doomed\\Inner"));
  Key parent;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Doomed", 0, KEY_ALL_ACCESS, parent.out()),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Doomed"), ERROR_SUCCESS);

  DWORD size = 0;
  char name[16];
  DWORD nameSize = sizeof(name);
  EXPECT_EQ(SetString(held.get(), "v", "x"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExA(held.get(), "v", nullptr, nullptr, nullptr, &size),
            ERROR_KEY_DELETED);
  // Reading through the parent fails in the same way, instead of reporting an empty key.
  EXPECT_EQ(RegEnumKeyExA(parent.get(), 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  Key sub;
  EXPECT_EQ(RegCreateKeyExA(parent.get(), "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.out(),
                            nullptr),
            ERROR_KEY_DELETED);
  // A new key of the same name is a different key.
  Key reborn(Create(HKEY_CURRENT_USER, "Software\\Doomed\\Inner"));
  // A handle is tied to the key it was opened on, not to the path, so it does not come back to
  // life with the new key.
  EXPECT_EQ(SetString(held.get(), "v", "x"), ERROR_KEY_DELETED);
  EXPECT_EQ(SetString(reborn.get(), "v", "x"), ERROR_SUCCESS);
  // A handle to a deleted key still has to be closed and can be. release takes it out of the
  // wrapper, since it is closed by hand here.
  EXPECT_EQ(RegCloseKey(held.release()), ERROR_SUCCESS);
}

TEST_F(KeysValues, BogusHandlesAndArguments) {
  Key k(Create(HKEY_CURRENT_USER, "Software\\Bogus"));
  // Kept as a raw handle and not in a Key, so that its number can be used again after closing.
  const HKEY closed = Create(HKEY_CURRENT_USER, "Software\\Closed");
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  int notAKey = 0;
  // A live handle of another kind: it exists in the handle table but is not a key, so the calls
  // must check the kind and not merely that the number is known.
  const HANDLE otherKind = kelvor::HandleAllocate(kelvor::HandleKind::Icon, &notAKey);
  ASSERT_NE(otherKind, 0u);
  // Covers null, a made-up number, a closed handle, a handle of the wrong kind, and two high
  // values that must not be taken for predefined keys.
  for (HKEY bogus :
       {HKEY{0}, HKEY{12345}, closed, otherKind, HKEY{0x80000007u}, HKEY{0xFFFFFFFFu}}) {
    SCOPED_TRACE(bogus);
    DWORD size = 0;
    Key out;
    EXPECT_EQ(RegQueryValueExA(bogus, "v", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetString(bogus, "v", "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(bogus, "x", 0, KEY_READ, out.out()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteTreeA(bogus, "x"), ERROR_INVALID_HANDLE);
    // Closing must refuse the icon handle without freeing it; the release at the end relies on
    // that.
    EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
  }
  Key users;
  // This predefined key is recognised but not offered, which is a different answer from an invalid
  // handle.
  EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "x", 0, KEY_READ, users.out()), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  char name[4];
  EXPECT_EQ(RegEnumKeyExA(k.get(), 0, name, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // predefined: nothing to close
  // Getting the original pointer back shows that the handle was still allocated and untouched
  // after the refused calls.
  EXPECT_EQ(kelvor::HandleRelease(otherKind, kelvor::HandleKind::Icon), &notAKey);
}

// Tests each limit from both sides: the largest accepted size and the first refused one.
TEST_F(KeysValues, NameAndDepthLimits) {
  Key k(Create(HKEY_CURRENT_USER, "Software\\Limits"));
  const std::string name255(255, 'k');
  const std::string name256(256, 'k');
  Key sub;
  EXPECT_EQ(RegCreateKeyExA(k.get(), name255.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            sub.out(), nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKeyExA(k.get(), name256.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            sub.out(), nullptr),
            ERROR_INVALID_PARAMETER);
  // Counted in characters, not bytes: 255 two-byte letters fit.
  std::string wide;
  // Each letter takes two bytes in UTF-8, so the name is 510 bytes long; a limit counted in bytes
  // would refuse it.
  for (int i = 0; i < 255; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(RegCreateKeyExA(k.get(), wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            sub.out(), nullptr),
            ERROR_SUCCESS);

  // Value names may be much longer than key names: 16383 characters pass and 16384 do not.
  const std::string value16383(16383, 'v');
  const std::string value16384(16384, 'v');
  EXPECT_EQ(SetString(k.get(), value16383.c_str(), "x"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(k.get(), value16384.c_str(), "x"), ERROR_INVALID_PARAMETER);

  // Software\Limits is at depth 2; 510 more reach the limit of 512.
  std::string path;
  // Puts a separator before each component but the first, as a leading one would be refused as a
  // bad path. One call then creates all 510 levels.
  for (int i = 0; i < 510; ++i) path += (i ? "\\d" : "d");
  EXPECT_EQ(RegCreateKeyExA(k.get(), path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            sub.out(), nullptr),
            ERROR_SUCCESS);
  Key tooDeep;
  // sub is the key at depth 512, so a single further level under it is too deep, even though the
  // name and the relative path are short.
  EXPECT_EQ(RegCreateKeyExA(sub.get(), "one-more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            tooDeep.out(), nullptr),
            ERROR_INVALID_PARAMETER);
  // Removes the deepest tree that can exist, so deletion has to cope with the full depth too.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Limits"), ERROR_SUCCESS);
}

// Names with quotes, comment marks and wildcards must be treated as plain text by the storage
// behind the calls.
TEST_F(KeysValues, NamesNeverChangeTheStatements) {
  const char* hostile[] = {"x'); DROP TABLE keys;--", "\"; DELETE FROM vals; --", "%_*?",
                           "a' OR '1'='1"};
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Hostile"));
  ASSERT_EQ(SetString(k.get(), "keep", "me"), ERROR_SUCCESS);
  for (const char* name : hostile) {
    Key sub(Create(k.get(), name));
    ASSERT_EQ(SetString(sub.get(), name, name), ERROR_SUCCESS);
    // Each string serves as key name, value name and data, so it has to come back unchanged from
    // all three places.
    EXPECT_EQ(GetString(sub.get(), name), name);
  }
  EXPECT_EQ(GetString(k.get(), "keep"), "me");
  // The four names stay four separate keys, and "keep" above is still there, so no name was run as
  // a command.
  EXPECT_EQ(SubKeys(k.get()).size(), 4u);
  // Read as a pattern, "%__?" would match the existing key "%_*?": '%' can stand for the first
  // character and each '_' for one more. As plain text it names no key.
  Key wild;
  // '%' and '_' are not patterns.
  EXPECT_EQ(RegOpenKeyExA(k.get(), "%__?", 0, KEY_READ, wild.out()), ERROR_FILE_NOT_FOUND);
}

TEST_F(KeysValues, IncrementDword) {
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Counters"));
  DWORD v = 0;
  // A missing value counts as 0 and is created, so adding 5 gives 5. The new number is also
  // returned through the last argument.
  ASSERT_EQ(kelvor::registry::IncrementDword(k.get(), "n", 5, &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 5u);
  ASSERT_EQ(kelvor::registry::IncrementDword(k.get(), "n", -6, &v), ERROR_SUCCESS);
  // The sum wraps within 32 bits: 5 - 6 is -1, which reads as 0xFFFFFFFF. Going below zero is not
  // an error.
  EXPECT_EQ(v, 0xFFFFFFFFu);
  ASSERT_EQ(SetString(k.get(), "s", "text"), ERROR_SUCCESS);
  // A value of another type is refused rather than replaced by a number.
  EXPECT_EQ(kelvor::registry::IncrementDword(k.get(), "s", 1, &v), ERROR_INVALID_DATA);
  Key ro;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Counters", 0, KEY_READ, ro.out()),
            ERROR_SUCCESS);
  // The call writes as well as reads, so a handle opened for reading is not enough.
  EXPECT_EQ(kelvor::registry::IncrementDword(ro.get(), "n", 1, &v), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace regtest
