#include <helper/path_name.h>

#include <utility>

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

CPathName::CPathName(std::string path) : m_path(std::move(path)) {
  const std::size_t drive =
      m_path.size() >= 2 && IsAsciiLetter(m_path[0]) && m_path[1] == ':' ? 2 : 0;
  const std::size_t sep = m_path.find_last_of("\\/");
  // A drive is a letter and a colon, so a separator found always lies after it.
  const std::size_t nameStart = sep == std::string::npos ? drive : sep + 1;
  m_folder = m_path.substr(0, nameStart);
  const std::string rest = m_path.substr(nameStart);
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string::npos) {
    m_name = rest;
  } else {
    m_name = rest.substr(0, dot);
    m_ext = rest.substr(dot);
  }
}

CPathName::~CPathName() = default;

std::string CPathName::GetDriveAndPath(int flag) const {
  if (flag == 0 || m_folder.empty()) return m_folder;
  const char last = m_folder.back();
  if (last == '\\' || last == '/') return m_folder.substr(0, m_folder.size() - 1);
  return m_folder;  // a drive alone ("C:name") has no separator to drop
}

std::string CPathName::GetFilename(int flag) const { return flag != 0 ? m_name + m_ext : m_name; }

std::string CPathName::GetExtension() const { return m_ext; }
