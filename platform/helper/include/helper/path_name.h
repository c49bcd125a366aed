// A file path split as the C run-time's _splitpath splits it:
//   drive      an ASCII letter and ':' at the start ("C:"), part of the folder;
//   folder     from after the drive up to and including the last '\' or '/';
//   extension  from the last '.' of what follows the folder (".gz" of
//              "archive.tar.gz", ".profile" of ".profile"); empty without one;
//   name       what lies between folder and extension.
// GetDriveAndPath(0) + GetFilename(0) + GetExtension() is the path again.
// Nothing is normalised or looked up on disk. Values are immutable after
// construction, so an object may be read from any thread.
#pragma once

#include <string>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

class CPathName {
 public:
  explicit CPathName(std::string path);
  virtual ~CPathName();

  CPathName(const CPathName&) = default;
  CPathName& operator=(const CPathName&) = default;

  // The drive and folder. flag 0: as written, with its trailing separator
  // ("C:\dir\"); flag nonzero: that one separator removed ("C:\dir"), so a
  // file in a root folder gives "" ("/x") or "C:" ("C:\x"). A path without a
  // separator or drive gives "" for both. Caller owns result.
  virtual std::string GetDriveAndPath(int flag) const;
  // The name after the folder. flag nonzero: with its extension; flag 0:
  // without it. Caller owns result.
  virtual std::string GetFilename(int flag) const;
  // The extension with its dot, or "". Caller owns result.
  virtual std::string GetExtension() const;

  // The path as given; the reference lives as long as the object.
  const std::string& GetPath() const { return m_path; }

 private:
  std::string m_path;
  std::string m_folder;  // drive and folder with the trailing separator
  std::string m_name;    // without extension
  std::string m_ext;     // with its dot
};

#pragma GCC visibility pop
