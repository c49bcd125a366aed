/*
 * Forwards every decoder call through the function table of a separately loaded module, so that
 * callers hold an owning wrapper instead of the module's raw decoder. Looking up a codec, asking
 * for its error text and opening a decoder load the module on first use, while taking back a
 * parked decoder only consults a table already published. A wrapper keeps a reference to that
 * table and one raw decoder, which goes back by one of two routes: close in the destructor, or
 * park after Release has emptied the wrapper.
 */
#include "lavc_module.h"

#include <atomic>
#include <mutex>
#include <new>

#include <kernel/dib.h>
#include <kernel/errors.h>
#include <kernel/private_module.h>

#include "lavc_entries.h"

namespace kelvor::avi::lavc {
namespace {

// Atomic because TakeParked reads it without passing through the call_once; the release store
// pairs with its acquire load, so a non-null pointer comes with the loaded table visible.
std::atomic<const LavcModuleEntries*> g_module{nullptr};
std::string g_loadFailure;  // written once, inside the call_once

// The module's table, loaded by the first call; null when it cannot be
// loaded (the reason in g_loadFailure), and then never tried again.
const LavcModuleEntries* Module() {
  static std::once_flag once;
  // Callers that arrive during the first load wait here until it ends, so whoever then gets null
  // can read g_loadFailure without a lock.
  std::call_once(once, [] {
    std::string why;
    static const char anchor = 0;  // an address inside this layer
    const auto* e = LoadPrivateModuleTable<LavcModuleEntries>(&anchor, kLavcModuleFile, kLavcModuleEntry, &why);
    if (!e) {
      g_loadFailure = "libavcodec's decoders cannot be loaded (" + why + ")";
      return;
    }
    g_module.store(e, std::memory_order_release);
  });
  return g_module.load(std::memory_order_acquire);
}

std::string FourccText(std::uint32_t tag) { return FourCC(tag).ToString(); }

}  // namespace

std::optional<LavcCodec> FindCodec(std::uint32_t compression, std::uint32_t handler) {
  const LavcModuleEntries* m = Module();
  return m ? m->findCodec(compression, handler) : std::nullopt;
}

std::string NoDecoderText(std::uint32_t compression, std::uint32_t handler) {
  if (const LavcModuleEntries* m = Module()) return m->noDecoderText(compression, handler);
  return "no decoder for the four-character code '" + FourccText(compression) + "': " + g_loadFailure;
}

Expected<std::unique_ptr<Decoder>> Decoder::Open(const std::vector<std::uint8_t>& strf, std::uint32_t handler) {
  const LavcModuleEntries* m = Module();
  if (!m) return Error{ERROR_MOD_NOT_FOUND, "open decoder", g_loadFailure, 0};
  auto opened = m->open(strf, handler);
  if (!opened) return opened.error();
  // Until the wrapper exists nothing owns the raw decoder, so a failed allocation has to come back
  // as null, not as an exception, for it to be closed below.
  auto* wrapped = new (std::nothrow) Decoder(*m, *opened);
  if (!wrapped) {
    m->close(*opened);
    return Error{ERROR_NOT_ENOUGH_MEMORY, "open decoder", "out of memory", 0};
  }
  return std::unique_ptr<Decoder>(wrapped);
}

void Decoder::Park(const FileIdentity& file, std::size_t stream, std::unique_ptr<Decoder> decoder) {
  if (!decoder) return;
  const LavcModuleEntries& m = decoder->m_module;
  // Release leaves the wrapper empty, so its destructor does not close the decoder just parked.
  m.park(file, stream, decoder->Release());
}

std::unique_ptr<Decoder> Decoder::TakeParked(const FileIdentity& file, std::size_t stream) {
  const LavcModuleEntries* m = g_module.load(std::memory_order_acquire);
  if (!m) return nullptr;
  LavcDecoder* parked = m->takeParked(file, stream);
  if (!parked) return nullptr;
  auto* wrapped = new (std::nothrow) Decoder(*m, parked);
  // Out of memory looks to the caller like nothing parked; the decoder has already left the
  // parking place and is closed.
  if (!wrapped) m->close(parked);
  return std::unique_ptr<Decoder>(wrapped);
}

Decoder::~Decoder() {
  if (m_decoder) m_module.close(m_decoder);
}

LavcDecoder* Decoder::Release() {
  LavcDecoder* d = m_decoder;
  m_decoder = nullptr;
  return d;
}

std::uint32_t Decoder::width() const { return m_module.width(*m_decoder); }
std::uint32_t Decoder::height() const { return m_module.height(*m_decoder); }
std::uint32_t Decoder::stride() const { return m_module.stride(*m_decoder); }
void Decoder::Forget() noexcept { m_module.forget(*m_decoder); }
Expected<bool> Decoder::Decode(const StreamIndex& index, const FileSource& file, std::size_t k,
                               std::uint8_t* picture) {
  return m_module.decode(*m_decoder, index, file, k, picture);
}

}  // namespace kelvor::avi::lavc
