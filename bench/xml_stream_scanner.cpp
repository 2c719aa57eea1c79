// The stream's byte scanner (XmlStreamScanner) in front of the XML parser, on the inbound
// benchmark's stanzas (bench_inbound_stanzas.h, 1000 a batch). What the stream does with each
// stanza the server sends: the scanner looks at its bytes and appends what it keeps, then the
// parser parses those bytes. Baseline, in the same run: the parser alone on the same stanzas
// (libstrophe, xmpp_stanza_new_from_string + release, as bench_xmpp_inbound's baseline).
//
// For reference: the scanner alone, and a stricter pair on one expat stream parser kept for the
// whole batch with no-op handlers (no tree built, no parser made per stanza), with and without the
// scanner in front of it.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <strophe.h>

#include <string>
#include <vector>

#include "bench_inbound_stanzas.h"
#include "xmpp/strophe_bridge.h"
#include "xmpp/xml_stream_scanner.h"

using namespace quorvane;

namespace {

constexpr char kStreamHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s1' from='chat.example' version='1.0'>";

xmpp_ctx_t* strophe() {
  static xmpp_ctx_t* ctx = [] {
    xmppbridge::initializeStrophe();
    return xmpp_ctx_new(nullptr, nullptr);
  }();
  return ctx;
}

// A scanner past the stream's header, as after login.
XmlStreamScanner openStreamScanner() {
  XmlStreamScanner scanner;
  scanner.feed(kStreamHeader);
  return scanner;
}

// What the scanner keeps of one stanza (in `kept`).
const std::string& scanned(XmlStreamScanner& scanner, const std::string& xml, std::string& kept) {
  kept.clear();
  scanner.feed(xml, &kept);
  return kept;
}

void parse(const std::string& xml) {
  xmpp_stanza_t* stanza = xmpp_stanza_new_from_string(strophe(), xml.c_str());
  benchmark::DoNotOptimize(stanza);
  xmpp_stanza_release(stanza);
}

void BM_Baseline_ParseBatch(benchmark::State& state) {
  const auto stanzas = qorbench::makeInboundStanzas(1000);
  for (auto _ : state)
    for (const auto& xml : stanzas) parse(xml);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stanzas.size()));
}
BENCHMARK(BM_Baseline_ParseBatch)->Unit(benchmark::kMicrosecond);

void BM_ScanThenParseBatch(benchmark::State& state) {
  const auto stanzas = qorbench::makeInboundStanzas(1000);
  XmlStreamScanner scanner = openStreamScanner();
  std::string kept;
  for (auto _ : state)
    for (const auto& xml : stanzas) parse(scanned(scanner, xml, kept));
  if (scanner.fault() != XmlStreamScanner::Fault::none || scanner.openElements() != 1)
    state.SkipWithError("the scanner lost the stanzas' ends");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stanzas.size()));
}
BENCHMARK(BM_ScanThenParseBatch)->Unit(benchmark::kMicrosecond);

void BM_Reference_ScanOnlyBatch(benchmark::State& state) {
  const auto stanzas = qorbench::makeInboundStanzas(1000);
  XmlStreamScanner scanner = openStreamScanner();
  std::string kept;
  for (auto _ : state)
    for (const auto& xml : stanzas) benchmark::DoNotOptimize(scanned(scanner, xml, kept).data());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stanzas.size()));
}
BENCHMARK(BM_Reference_ScanOnlyBatch)->Unit(benchmark::kMicrosecond);

// One expat stream parser, its handlers count elements and nothing more.
struct ExpatStream {
  XML_Parser parser = XML_ParserCreateNS(nullptr, ':');
  long elements = 0;
  ExpatStream() {
    XML_SetUserData(parser, this);
    XML_SetElementHandler(
        parser, [](void* self, const XML_Char*, const XML_Char**) { ++static_cast<ExpatStream*>(self)->elements; },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    feed(kStreamHeader);
  }
  ~ExpatStream() { XML_ParserFree(parser); }
  ExpatStream(const ExpatStream&) = delete;
  ExpatStream& operator=(const ExpatStream&) = delete;
  bool feed(std::string_view bytes) {
    return XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_FALSE) == XML_STATUS_OK;
  }
};

void BM_Reference_ExpatStreamBatch(benchmark::State& state) {
  const auto stanzas = qorbench::makeInboundStanzas(1000);
  ExpatStream expat;
  for (auto _ : state)
    for (const auto& xml : stanzas)
      if (!expat.feed(xml)) state.SkipWithError("parse error");
  benchmark::DoNotOptimize(expat.elements);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stanzas.size()));
}
BENCHMARK(BM_Reference_ExpatStreamBatch)->Unit(benchmark::kMicrosecond);

void BM_Reference_ScanThenExpatStreamBatch(benchmark::State& state) {
  const auto stanzas = qorbench::makeInboundStanzas(1000);
  ExpatStream expat;
  XmlStreamScanner scanner = openStreamScanner();
  std::string kept;
  for (auto _ : state)
    for (const auto& xml : stanzas)
      if (!expat.feed(scanned(scanner, xml, kept))) state.SkipWithError("parse error");
  benchmark::DoNotOptimize(expat.elements);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stanzas.size()));
}
BENCHMARK(BM_Reference_ScanThenExpatStreamBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
