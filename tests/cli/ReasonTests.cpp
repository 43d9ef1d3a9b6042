// Which sentence and which code a request gets that ran nothing.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "Reason.h"

namespace VarnScripts {
namespace {

using VarnScriptRepository::RequestStep;
using VarnScriptRepository::ScriptEnd;

class ReasonTest : public testing::Test {
 protected:
  ReasonTest() {
    settings_.agent.customerID = "acme";
    settings_.agent.serverURL = "https://host/repo";
  }

  void expect(ReasonCode code, std::string_view sentence) const {
    EXPECT_EQ(nameOf(finder_.reason().code), nameOf(code));
    EXPECT_EQ(finder_.reason().sentence, sentence);
  }

  Settings settings_;
  ReasonFinder finder_{"42", settings_};
};

struct StepCase {
  RequestStep step;
  std::string_view subject;
  std::string_view cause;
  std::string_view code;
  std::string_view sentence;
};

constexpr StepCase kCases[] = {
    {RequestStep::listDownload, "/list.xml", "certificate has expired", "list_unavailable",
     "The list of customer acme can't be fetched from https://host/repo/list.xml: certificate has "
     "expired"},
    {RequestStep::listRead, "/base/list.xml", "Permission denied", "list_unreadable",
     "The list of customer acme, /base/list.xml, can't be read: Permission denied"},
    {RequestStep::listDecode, "/base/list.xml", "", "list_unreadable",
     "The list of customer acme is no list of scripts; it is damaged, or something else came in "
     "its "
     "place"},
    {RequestStep::listLookUp, "42", "", "not_listed",
     "The server's list of customer acme has no script 42"},
    {RequestStep::documentLookUp, "42", "", "document_unlisted",
     "The server's list names no data document of script 42"},
    {RequestStep::documentDownload, "/42.xml", "the server answered with status 404",
     "document_unavailable",
     "The data document of script 42 can't be fetched from https://host/repo/42.xml: the server "
     "answered with status 404"},
    {RequestStep::documentRead, "/base/42.xml", "Input/output error", "document_unreadable",
     "The data document of script 42, /base/42.xml, can't be read: Input/output error"},
    {RequestStep::documentDecode, "/base/42.xml", "", "document_unreadable",
     "The data document of script 42 is no such document; it is damaged, or something else came in "
     "its place"},
    {RequestStep::fileLookUp, "f1", "", "document_incomplete",
     "The data document of script 42 has no file f1"},
    {RequestStep::fileDownload, "/a b.sh", "Connection refused", "script_unavailable",
     "The file of script 42 can't be fetched from https://host/repo/a%20b.sh: Connection refused"},
    {RequestStep::checksumLookUp, "/base/a.sh", "", "document_incomplete",
     "The data document of script 42 has no checksum of the script's file"},
    {RequestStep::checksumTest, "/base/a.sh", "its content is another", "checksum_mismatch",
     "/base/a.sh is not what the server's checksum says: its content is another"},
    {RequestStep::definitionLookUp, "42", "", "document_incomplete",
     "The data document of script 42 does not define the script"},
    {RequestStep::interpreterLookUp, "job.exe", "", "interpreter_unknown",
     "No interpreter is known for job.exe; a script's name ends in .py, .sh, .pl, .scpt"},
};

TEST_F(ReasonTest, EachFailedStepHasItsSentence) {
  for (const StepCase& each : kCases) {
    finder_.stepFailed({each.step, each.subject, each.cause});
    EXPECT_EQ(nameOf(finder_.reason().code), each.code);
    EXPECT_EQ(finder_.reason().sentence, each.sentence);
  }
}

TEST_F(ReasonTest, WhatAModuleSaysIsTheCauseOfTheStepAboutTheSame) {
  finder_.moduleFailed("/list.xml", "no route");
  finder_.stepFailed({RequestStep::listDownload, "/list.xml", {}});
  expect(ReasonCode::listUnavailable,
         "The list of customer acme can't be fetched from https://host/repo/list.xml: no route");
}

TEST_F(ReasonTest, WhatAModuleSaysOfSomethingElseIsNoCause) {
  finder_.moduleFailed("/other.xml", "no route");
  finder_.stepFailed({RequestStep::listDownload, "/list.xml", {}});
  expect(ReasonCode::listUnavailable,
         "The list of customer acme can't be fetched from https://host/repo/list.xml");
}

TEST_F(ReasonTest, TheLastFailureCounts) {
  finder_.stepFailed({RequestStep::checksumTest, "/base/a.sh", {}});
  finder_.moduleFailed("/a.sh", "no route");
  finder_.stepFailed({RequestStep::fileDownload, "/a.sh", {}});
  expect(ReasonCode::scriptUnavailable,
         "The file of script 42 can't be fetched from https://host/repo/a.sh: no route");
}

TEST_F(ReasonTest, AnInterpreterThatIsMissingIsNamed) {
  finder_.scriptStarts({"/usr/bin/perl", "/base/a.pl", "/base", std::chrono::seconds(600)});
  finder_.scriptEnded({ScriptEnd::How::launchPathMissing});
  expect(ReasonCode::interpreterMissing, "/usr/bin/perl is missing; script 42 needs it");
}

#ifndef __APPLE__
TEST_F(ReasonTest, AppleScriptRunsOnMacOSAlone) {
  finder_.scriptStarts({"/usr/bin/osascript", "/base/a.scpt", "/base", std::chrono::seconds(600)});
  finder_.scriptEnded({ScriptEnd::How::launchPathMissing});
  expect(ReasonCode::interpreterMissing,
         "/usr/bin/osascript is missing: AppleScript runs on macOS alone");
}
#endif

TEST_F(ReasonTest, AStartThatTheSystemRefusesHasItsWords) {
  finder_.scriptStarts({"/bin/sh", "/base/a.sh", "/base", std::chrono::seconds(600)});
  ScriptEnd end{ScriptEnd::How::launchFailed};
  end.cause = "Resource temporarily unavailable";
  finder_.scriptEnded(end);
  expect(ReasonCode::startFailed,
         "/bin/sh can't be started for script 42: Resource temporarily unavailable");
}

TEST_F(ReasonTest, WhereNothingIsToldThereWasNoMemory) {
  expect(ReasonCode::outOfMemory, "There is not enough memory");
}

TEST_F(ReasonTest, ALongTextIsShortened) {
  finder_.stepFailed({RequestStep::fileLookUp, std::string(1023, 'x') + "ü", {}});
  expect(ReasonCode::documentIncomplete,
         "The data document of script 42 has no file " + std::string(1023, 'x') + "…");
}

TEST_F(ReasonTest, ATextMayLookLikeAPlaceholder) {
  finder_.stepFailed({RequestStep::fileLookUp, "{id}{", {}});
  expect(ReasonCode::documentIncomplete, "The data document of script 42 has no file {id}{");
}

TEST_F(ReasonTest, NoPasswordIsShown) {
  settings_.agent.serverURL = "https://me:secret@host";
  finder_.stepFailed({RequestStep::listDownload, "/list.xml", {}});
  expect(ReasonCode::listUnavailable,
         "The list of customer acme can't be fetched from https://host/list.xml");
}

TEST_F(ReasonTest, AListThatDoesNotCountHasACodeOfItsOwn) {
  finder_.listJudged({"the list is not signed", {}, 0, ""});
  finder_.moduleFailed("/list.xml", "the list is not signed");
  finder_.stepFailed({RequestStep::listDownload, "/list.xml", ""});
  expect(ReasonCode::listUntrusted,
         "The list of customer acme from https://host/repo/list.xml is not trusted: the list is "
         "not signed");
  // A further try failed before there was a list to judge.
  finder_.moduleFailed("/list.xml", "the server answered with status 503");
  finder_.stepFailed({RequestStep::listDownload, "/list.xml", ""});
  expect(ReasonCode::listUnavailable,
         "The list of customer acme can't be fetched from https://host/repo/list.xml: the server "
         "answered with status 503");
}

TEST(ReasonCodes, HaveNamesOfTheirOwn) {
  std::set<std::string_view> names;
  for (int code = 0; code <= static_cast<int>(ReasonCode::outOfMemory); ++code) {
    EXPECT_TRUE(names.insert(nameOf(static_cast<ReasonCode>(code))).second);
  }
  EXPECT_EQ(nameOf(ReasonCode::listUnavailable), "list_unavailable");
  EXPECT_EQ(nameOf(ReasonCode::lockedOut), "locked_out");
  EXPECT_EQ(nameOf(ReasonCode::outOfMemory), "out_of_memory");
}

}  // namespace
}  // namespace VarnScripts
