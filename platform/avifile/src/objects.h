// The file and stream objects behind PAVIFILE / PAVISTREAM.
#pragma once

#include <memory>
#include <string>

#include <avifile/avifile.h>
#include <ole/object.h>

#include "riff.h"
#include "source.h"

namespace kelvor {
// File and stream objects answer only IUnknown and their own identity.
template <>
struct InterfaceTraits<IAVIFile> {
  static bool Matches(REFIID) { return false; }
};
template <>
struct InterfaceTraits<IAVIStream> {
  static bool Matches(REFIID) { return false; }
};
template <>
struct InterfaceTraits<IGetFrame> {
  static bool Matches(REFIID) { return false; }
};
}  // namespace kelvor

namespace kelvor::avi {

// What the file and all its streams share; immutable after the open.
struct OpenAvi {
  std::unique_ptr<FileSource> source;
  AviHeaders headers;
};

class AviFile final : public ComObject<IAVIFile> {
 public:
  explicit AviFile(std::shared_ptr<const OpenAvi> data) : m_data(std::move(data)) {}
  [[nodiscard]] const std::shared_ptr<const OpenAvi>& data() const { return m_data; }

 private:
  std::shared_ptr<const OpenAvi> m_data;
};

class AviStream final : public ComObject<IAVIStream> {
 public:
  AviStream(std::shared_ptr<const OpenAvi> data, std::size_t number)
      : m_data(std::move(data)), m_number(number) {}
  [[nodiscard]] const std::shared_ptr<const OpenAvi>& data() const { return m_data; }
  [[nodiscard]] std::size_t number() const { return m_number; }
  [[nodiscard]] const StreamRecord& record() const { return m_data->headers.streams[m_number]; }

 private:
  std::shared_ptr<const OpenAvi> m_data;
  std::size_t m_number;
};

// Only objects of this library are accepted where an interface pointer of
// ours comes back; the cast is safe because no one else implements them.
inline AviFile* AsFile(PAVIFILE p) { return static_cast<AviFile*>(p); }
inline AviStream* AsStream(PAVISTREAM p) { return static_cast<AviStream*>(p); }

// Records why the calling thread's reader call failed; returns code.
HRESULT Fail(HRESULT code, const std::string& text);
void Succeed();
[[nodiscard]] std::string LastError();
[[nodiscard]] std::string LastFailure();
void ClearFailure();

}  // namespace kelvor::avi
