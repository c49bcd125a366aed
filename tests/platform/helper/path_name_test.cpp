#include <helper/path_name.h>

#include <gtest/gtest.h>

#include <type_traits>

#include <helper/file_operation.h>
#include <helper/registry_io.h>

namespace {

// Callers delete through base pointers and may derive to override.
static_assert(std::has_virtual_destructor_v<CPathName>);
static_assert(std::has_virtual_destructor_v<CRegistryIO>);
static_assert(std::has_virtual_destructor_v<CSHFileOperation>);

struct SplitCase {
  const char* path;
  const char* folderWith;     // GetDriveAndPath(0)
  const char* folderWithout;  // GetDriveAndPath(1)
  const char* name;           // GetFilename(0)
  const char* ext;            // GetExtension()
};

// Splits as _splitpath does; the comment names what a row shows.
const SplitCase kCases[] = {
    {"/x/y/clip.avi", "/x/y/", "/x/y", "clip", ".avi"},
    {"C:\\dir\\clip.AVI", "C:\\dir\\", "C:\\dir", "clip", ".AVI"},  // case kept
    {"\\\\server\\share\\a.b.c", "\\\\server\\share\\", "\\\\server\\share", "a.b", ".c"},
    {"dir/", "dir/", "dir", "", ""},  // no name
    {"noext", "", "", "noext", ""},
    {".hidden", "", "", "", ".hidden"},                // all extension
    {"a/b.c/d", "a/b.c/", "a/b.c", "d", ""},           // dot in the folder only
    {"name.avi", "", "", "name", ".avi"},              // no folder
    {"archive.tar.gz", "", "", "archive.tar", ".gz"},  // last dot
    {"file.", "", "", "file", "."},
    {"mixed\\dir/sub\\f.x", "mixed\\dir/sub\\", "mixed\\dir/sub", "f", ".x"},
    {"a\\b/c", "a\\b/", "a\\b", "c", ""},    // the separator used stays
    {"a//b", "a//", "a/", "b", ""},          // one separator dropped
    {"/clip.avi", "/", "", "clip", ".avi"},  // root folder
    {"C:\\clip.avi", "C:\\", "C:", "clip", ".avi"},
    {"C:clip.avi", "C:", "C:", "clip", ".avi"},  // drive without folder
    {"1:clip", "", "", "1:clip", ""},            // not a drive
    {"dir.d\\", "dir.d\\", "dir.d", "", ""},
    {"", "", "", "", ""},
};

TEST(PathNameTest, SplitsAsTheRunTimeDoes) {
  for (const SplitCase& c : kCases) {
    SCOPED_TRACE(c.path);
    const CPathName p(c.path);
    EXPECT_EQ(p.GetDriveAndPath(0), c.folderWith);
    EXPECT_EQ(p.GetDriveAndPath(1), c.folderWithout);
    EXPECT_EQ(p.GetFilename(0), c.name);
    EXPECT_EQ(p.GetFilename(1), std::string(c.name) + c.ext);
    EXPECT_EQ(p.GetExtension(), c.ext);
    EXPECT_EQ(p.GetDriveAndPath(0) + p.GetFilename(0) + p.GetExtension(), c.path);
  }
}

}  // namespace
