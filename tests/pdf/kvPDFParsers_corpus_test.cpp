// Real PDF files from other projects' test suites through the syntax reader:
// every step gives an object or the library's error on every file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "pdf/PdfFixture.h"
#include "pdf/kvPDFParsers.h"
#include "support/TestSupport.h"

namespace pdf {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<rtl::TMemoryStream> StreamOf(const std::string& bytes) {
  auto m = std::make_unique<rtl::TMemoryStream>();
  if (!bytes.empty()) m->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  m->SetPosition(0);
  return m;
}

// Runs a step; the library's error is an answer, anything else a failure.
// True when the step returned.
template <typename F>
bool Step(const std::string& what, F f) {
  try {
    f();
    return true;
  } catch (const rtl::Exception&) {
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": " << typeid(e).name() << ": " << e.what();
  } catch (...) {
    ADD_FAILURE() << what << ": unknown exception";
  }
  return false;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

// Where "N G obj" headers start in the bytes.
std::vector<size_t> ObjectHeaders(const std::string& b) {
  std::vector<size_t> at;
  for (size_t p = b.find("obj"); p != std::string::npos; p = b.find("obj", p + 3)) {
    size_t i = p;
    auto digitsBack = [&] {
      const size_t end = i;
      while (i > 0 && IsDigit(b[i - 1])) --i;
      return i < end;
    };
    auto spaceBack = [&] {
      const size_t end = i;
      while (i > 0 && IsSpace(b[i - 1])) --i;
      return i < end;
    };
    if (spaceBack() && digitsBack() && spaceBack() && digitsBack() && (i == 0 || !IsDigit(b[i - 1])))
      at.push_back(i);
  }
  return at;
}

// Reads the object at the reader's position and, for a stream with a direct
// length, its body.
std::unique_ptr<TkvPDFObject> ReadWithBody(TkvPDFStreamReader& r) {
  auto obj = r.ReadObject();
  if (obj && obj->IsIndirectObject()) {
    auto& io = obj->As<TkvPDFIndirectObject>();
    if (io.Value && io.Value->IsStream()) {
      auto& stream = io.Value->As<TkvPDFStreamObject>();
      const TkvPDFObject* len = stream.Dict->Find("/Length");
      if (len && len->IsInteger())
        stream.Data = r.ReadStreamData(len->As<TkvPDFIntegerObject>().Value, io.ObjNum, io.GenNum);
    }
    (void)obj->Clone();
  }
  return obj;
}

class kvPDFParsersCorpus : public ::testing::TestWithParam<tk::test::CorpusShard> {};

TEST_P(kvPDFParsersCorpus, EveryStepGivesAnObjectOrTheLibrarysError) {
  TK_REQUIRE_CORPUS_SHARD(GetParam());
  for (const fs::path& file : *GetParam().files) {
    SCOPED_TRACE(file.string());
    const auto started = std::chrono::steady_clock::now();
    const std::string bytes = tk::test::ReadFileBytes(file);
    auto src = StreamOf(bytes);
    TkvPDFStreamReader r(1, src.get());
    Step("header", [&] { r.ReadHeaderVersion(); });
    Step("trailer", [&] {
      r.SetPosition(r.FindStartXRef());
      r.ReadTrailer();
    });
    for (size_t at : ObjectHeaders(bytes)) {
      Step("object at " + std::to_string(at), [&] {
        r.SetPosition(static_cast<int64_t>(at));
        ReadWithBody(r);
      });
    }
    // Objects read one after the other from the start, as a scan of a file
    // without a usable table would.
    r.SetPosition(0);
    for (size_t round = 0; round <= bytes.size() && r.Position() < static_cast<int64_t>(bytes.size());
         ++round) {
      const int64_t before = r.Position();
      Step("sequential object at " + std::to_string(before), [&] { ReadWithBody(r); });
      if (r.Position() <= before) r.SetPosition(before + 1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Speed is measured in the bench, not asserted here; a file this slow is
    // named for a look (a hang ends at the test's time limit).
    if (seconds > 5.0) std::cerr << "slow file (" << seconds << " s): " << file.string() << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, kvPDFParsersCorpus, ::testing::ValuesIn(tk::test::pdf::CorpusPDFShards()),
                         tk::test::CorpusShardName);

}  // namespace
}  // namespace pdf
