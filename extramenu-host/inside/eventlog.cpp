/*
 * Writes each event as one JSON line through a shared writer whose buffer empties into the sink.
 * An event method checks enabled(), opens the line with begin(), fills it and closes it with
 * end(). Two flags remember whether a line is open and whether part of it has left, so that
 * begin() can repair an interrupted one.
 */
#include "eventlog.h"

#include <utility>

#include "frames.h"
#include "runtime.h"

namespace host {

static_assert(2 * EventLog::frameCapacity <= frames::Reader::readSize,
              "two frames' payloads fit the events' pipe");
static_assert(EventLog::frameCapacity <= frames::maxPayload, "a dump frame is one the host takes");

EventLog::EventLog(Sink sink) : m_sink(std::move(sink)) {}

void EventLog::wait(const eWidget& window, int depth) {
  if (!enabled()) return;
  toolkit::JsonWriter& out = begin();
  out.beginObject().key("depth").value(depth).key("event").value("wait").key("window");
  toolkit::describe(window, out);
  out.endObject();
  end();
}

void EventLog::key(int key) {
  if (!enabled()) return;
  begin()
      .beginObject()
      .key("event")
      .value("key")
      .key("key")
      .value(toolkit::keyName(key))
      .endObject();
  end();
}

void EventLog::debug(std::string_view text) {
  if (!enabled()) return;
  begin().beginObject().key("event").value("debug").key("text").value(text).endObject();
  end();
}

void EventLog::result(int value) {
  if (!enabled()) return;
  begin().beginObject().key("event").value("return").key("result").value(value).endObject();
  end();
}

toolkit::JsonWriter& EventLog::begin() {
  if (!m_json) {
    m_json = std::make_unique<toolkit::JsonWriter>(
        [this](std::string_view bytes) {
          m_sentPart = true;
          send(bytes);
        },
        frameCapacity);
  }
  if (m_open) {
    // An exception (such as std::bad_alloc) left the last event half written: what of it
    // went out stays, on a line of its own, and the rest is dropped.
    m_json->reset();
    // Goes straight to the sink, because the writer has just been emptied and is about to take the
    // new event.
    if (m_sentPart) send("\n");
  }
  m_open = true;
  m_sentPart = false;
  return *m_json;
}

void EventLog::end() {
  m_json->newline();
  // m_open is cleared only after the flush, so an exception here still counts as an unfinished
  // line.
  m_json->flush();
  m_open = false;
}

void EventLog::send(std::string_view bytes) {
  // Dropping the sink turns enabled() false, so later events return before building anything.
  if (m_sink && !m_sink(bytes)) m_sink = nullptr;
}

}  // namespace host
