// The option table against the run inside: every row that crosses reaches the run inside's
// command line, which reads back as what it was, and the other rows stay outside.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#if EXTRAMENU_HOSTOPTIONS
#include "insideoptions.h"
#include "options.h"

namespace {

host::InsideOptions insideOf(const std::vector<std::string>& args) {
  host::InsideOptions inside =
      host::insideOptions(host::parseOptions(args, "/lib/default.so", "/share/locale"));
  inside.eventsFd = 3;
  inside.keysFd = 4;
  return inside;
}

TEST(HostOptionTable, EveryCrossingOptionReachesTheRunInside) {
  // A value for each crossing option; one that a new crossing row lacks fails the test.
  const std::map<std::string, std::vector<std::string>> samples = {
      {"--plugin", {"--plugin", "/lib/other.so"}},
      {"--dump", {"--dump", "dump.jsonl"}},
      {"--dump-fd", {"--dump-fd", "7"}},
      {"--skin", {"--skin", "fontsize=30"}},
      {"--localedir", {"--localedir", "/elsewhere/locale"}},
      {"--init-script", {"--init-script", "/etc/rcS"}},
      {"--lang", {"--lang", "de"}},
  };
  const std::vector<std::string> plain = insideOf({}).toArgs();
  const std::vector<std::string> crossing = host::crossingOptionNames();
  EXPECT_EQ(crossing.size(), samples.size());
  for (const auto& name : crossing) {
    SCOPED_TRACE(name);
    const auto sample = samples.find(name);
    ASSERT_NE(sample, samples.end()) << "a crossing option without a sample here";
    const host::InsideOptions given = insideOf(sample->second);
    EXPECT_NE(given.toArgs(), plain);
    EXPECT_EQ(host::InsideOptions::parse(given.toArgs()), given);
  }
  const std::vector<std::vector<std::string>> outside = {
      {"--keys", "ok"}, {"--timeout", "5"},    {"--scenes", "--keys", ""},
      {"--log", "log"}, {"--device", "image"}, {"--real-kills"},
  };
  for (const auto& args : outside) EXPECT_EQ(insideOf(args).toArgs(), plain) << args[0];
}

TEST(HostOptionTable, TheRunInsideReadsOnlyWhatTheOutsideWrites) {
  host::InsideOptions full =
      insideOf({"--skin", "fontsize=30", "--init-script", "/rcS", "--dump", "d"});
  full.sandboxed = true;
  full.procLinks = 256;
  EXPECT_EQ(host::InsideOptions::parse(full.toArgs()), full);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--plugin", "/p.so"},              // not marked as the run inside's
      {"--inside", "--plugin", "/p.so"},  // no pipes
      {"--inside", "--events-fd", "x", "--keys-fd", "4"},
      {"--inside", "--events-fd", "3", "--keys-fd"},  // a value missing
      {"--inside", "--events-fd", "3", "--keys-fd", "4", "--keys", "ok"},
      {"--inside", "--events-fd", "99999999999", "--keys-fd", "4"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_THROW(host::InsideOptions::parse(args), host::StartError);
  }
}

}  // namespace
#else
TEST(HostOptionTable, NotInThisBuild) { GTEST_SKIP() << "built without the host program"; }
#endif
