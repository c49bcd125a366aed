/*
 * Keeps a mutex-guarded list of events: recording appends to it, and taking swaps it for an empty
 * one, so each event is handed out once.
 */
#include "fwb_probe.h"

#include <mutex>

namespace {
std::mutex g_lock;
std::vector<std::string>& Events() {
  static auto* events = new std::vector<std::string>;  // outlives module destructors
  return *events;
}
}  // namespace

void FwbRecord(const std::string& event) {
  std::lock_guard<std::mutex> hold(g_lock);
  Events().push_back(event);
}

std::vector<std::string> FwbTakeEvents() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<std::string> out;
  out.swap(Events());
  return out;
}
