// Where each setting can be given, which place wins, and what is said about a wrong one.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "Settings.h"

namespace VarnScripts {
namespace {

Environment environmentOf(SettingTexts variables) {
  return [variables](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// Enough for a request, given by flags.
SettingSources complete() {
  SettingSources sources;
  sources.flags = {{"base_path", "/opt/agent"}, {"customer", "7"}, {"server", "https://host"}};
  sources.currentDirectory = "/home/admin";
  return sources;
}

Settings settingsFrom(const SettingSources& sources,
                      NeededSettings needed = NeededSettings::request) {
  auto result = layerSettings(sources, needed);
  if (const auto* error = std::get_if<SettingsError>(&result)) {
    ADD_FAILURE() << error->line;
    return {};
  }
  return std::get<Settings>(result);
}

using Format = AgentLog::LogSettings::Format;
using Severity = AgentLog::Severity;
using Target = AgentLog::LogSettings::Target;
using Texts = std::vector<std::string>;
using Values = std::tuple<std::string, std::string, std::string, std::string, std::string,
                          std::string, std::string, std::string, Texts, std::uint32_t, std::string,
                          std::string, std::uint32_t, std::uint64_t, std::optional<std::uint64_t>,
                          bool, Severity, Format, std::string, std::optional<Target>, bool>;

// In the order of their definitions.
Values valuesOf(const Settings& settings) {
  const auto& agent = settings.agent;
  return {agent.basePath,     agent.dataPath,         agent.customerID,    agent.serverURL,
          agent.caFile,       agent.clientCert,       agent.clientKey,     agent.proxy,
          agent.trustedKeys,  agent.signaturesNeeded, settings.headerFile, agent.netrcFile,
          agent.retries,      agent.maxDownload,      settings.maxOutput,  settings.verbose,
          settings.log.least, settings.log.format,    settings.log.file,   settings.log.target,
          settings.log.quiet};
}

std::string errorFrom(const SettingSources& sources,
                      NeededSettings needed = NeededSettings::request) {
  const auto result = layerSettings(sources, needed);
  const auto* error = std::get_if<SettingsError>(&result);
  return error == nullptr ? "no error" : error->line;
}

TEST(SettingNames, FlagsAndVariablesAreMadeFromTheKey) {
  EXPECT_EQ(flagOf("base_path"), "--base-path");
  EXPECT_EQ(variableOf("base_path"), "VARN_BASE_PATH");
  EXPECT_EQ(flagOf("ca_file"), "--ca-file");
  EXPECT_EQ(variableOf("max_download"), "VARN_MAX_DOWNLOAD");
  // A flag gives one, the key and the variable give all.
  EXPECT_EQ(flagOf("trusted_keys"), "--trusted-key");
  EXPECT_EQ(variableOf("trusted_keys"), "VARN_TRUSTED_KEYS");
}

TEST(LayerSettings, DefaultsStandWhereNothingIsGiven) {
  const Values expected{"/opt/agent",
                        "/opt/agent/data/7",
                        "7",
                        "https://host",
                        "",
                        "",
                        "",
                        "",
                        Texts{},
                        1U,
                        "",
                        "",
                        2U,
                        1073741824U,
                        std::nullopt,
                        false,
                        Severity::info,
                        Format::text,
                        "",
                        std::nullopt,
                        false};
  EXPECT_EQ(valuesOf(settingsFrom(complete())), expected);
}

TEST(LayerSettings, EverySettingCanBeGivenInTheEnvironment) {
  SettingSources sources;
  sources.environment = environmentOf({{"VARN_BASE_PATH", "/b"},
                                       {"VARN_DATA_PATH", "/d"},
                                       {"VARN_CUSTOMER", "c"},
                                       {"VARN_SERVER", "http://s"},
                                       {"VARN_CA_FILE", "ca.pem"},
                                       {"VARN_CLIENT_CERT", "cert.pem"},
                                       {"VARN_CLIENT_KEY", "key.pem"},
                                       {"VARN_PROXY", "http://p:3128"},
                                       {"VARN_TRUSTED_KEYS", " k1\tk2\nk3 "},
                                       {"VARN_SIGNATURES_NEEDED", "2"},
                                       {"VARN_HEADER_FILE", "headers"},
                                       {"VARN_NETRC_FILE", "netrc"},
                                       {"VARN_RETRY", "4"},
                                       {"VARN_MAX_DOWNLOAD", "5"},
                                       {"VARN_MAX_OUTPUT", "6"},
                                       {"VARN_VERBOSE", "true"},
                                       {"VARN_LOG_LEVEL", "error"},
                                       {"VARN_LOG_FORMAT", "json"},
                                       {"VARN_LOG_TARGET", "journald"},
                                       {"VARN_LOG_FILE", "log"},
                                       {"VARN_QUIET", "false"}});
  const Values expected{"/b",
                        "/d",
                        "c",
                        "http://s",
                        "ca.pem",
                        "cert.pem",
                        "key.pem",
                        "http://p:3128",
                        Texts{"k1", "k2", "k3"},
                        2,
                        "headers",
                        "netrc",
                        4,
                        5,
                        6,
                        true,
                        Severity::error,
                        Format::json,
                        "log",
                        Target::journald,
                        false};
  EXPECT_EQ(valuesOf(settingsFrom(sources)), expected);
}

TEST(LayerSettings, AFlagWinsOverTheEnvironmentAndThatOverTheFile) {
  auto sources = complete();
  sources.flags["customer"] = "flag";
  sources.environment =
      environmentOf({{"VARN_CUSTOMER", "environment"}, {"VARN_CA_FILE", "environment"}});
  sources.file = {{"customer", "file"}, {"ca_file", "file"}, {"proxy", "file"}};
  const Settings settings = settingsFrom(sources);
  EXPECT_EQ(settings.agent.customerID, "flag");
  EXPECT_EQ(settings.agent.caFile, "environment");
  EXPECT_EQ(settings.agent.proxy, "file");
}

TEST(LayerSettings, AnEmptyTextCountsAsNotGivenAtItsPlace) {
  auto sources = complete();
  sources.flags["customer"] = "";
  sources.environment = environmentOf({{"VARN_CUSTOMER", ""}});
  sources.file = {{"customer", "file"}};
  EXPECT_EQ(settingsFrom(sources).agent.customerID, "file");
}

TEST(LayerSettings, AMissingSettingIsNamedWithEveryPlaceForIt) {
  const struct {
    const char* key;
    const char* line;
  } rows[] = {
      {"base_path",
       "base_path is not set: give it with --base-path, with VARN_BASE_PATH in the environment, or "
       "as base_path in the settings file (--config, VARN_CONFIG)"},
      {"customer",
       "customer is not set: give it with --customer, with VARN_CUSTOMER in the environment, or as "
       "customer in the settings file (--config, VARN_CONFIG)"},
      {"server",
       "server is not set: give it with --server, with VARN_SERVER in the environment, or as "
       "server in the settings file (--config, VARN_CONFIG)"},
  };
  for (const auto& row : rows) {
    auto sources = complete();
    sources.flags.erase(row.key);
    EXPECT_EQ(errorFrom(sources), row.line);
    sources.flags[row.key] = "";
    EXPECT_EQ(errorFrom(sources), row.line);
  }
}

TEST(LayerSettings, LocalStateNeedsTheDataPathAlone) {
  SettingSources sources;
  sources.flags = {{"data_path", "/d"}};
  EXPECT_EQ(settingsFrom(sources, NeededSettings::localState).agent.dataPath, "/d");
  sources.flags = {{"base_path", "/b"}, {"customer", "7"}};
  EXPECT_EQ(settingsFrom(sources, NeededSettings::localState).agent.dataPath, "/b/data/7");
  sources.flags = {{"base_path", "/b"}};
  EXPECT_EQ(errorFrom(sources, NeededSettings::localState),
            "customer is not set: give it with --customer, with VARN_CUSTOMER in the environment, "
            "or as customer in the settings file (--config, VARN_CONFIG)");
  sources.flags = {};
  EXPECT_EQ(errorFrom(sources, NeededSettings::localState),
            "data_path is not set: give it with --data-path, with VARN_DATA_PATH in the "
            "environment, or as data_path in the settings file (--config, VARN_CONFIG)");
}

TEST(LayerSettings, ARecordOfAnOlderInstallationIsKept) {
  std::vector<std::string> asked;
  auto sources = complete();
  sources.exists = [&asked](const std::string& path) {
    asked.push_back(path);
    return true;
  };
  EXPECT_EQ(settingsFrom(sources).agent.dataPath, "/opt/agent/data");
  sources.flags.erase("customer");
  EXPECT_EQ(settingsFrom(sources, NeededSettings::localState).agent.dataPath, "/opt/agent/data");
  EXPECT_EQ(asked, std::vector<std::string>(
                       2, "/opt/agent/data/Configuration-Framework/ScriptRepository"));
  // Without its store it still has what it has accepted.
  sources.exists = [](const std::string& path) {
    return path == "/opt/agent/data/Configuration-Framework/AcceptedLists";
  };
  EXPECT_EQ(settingsFrom(sources, NeededSettings::localState).agent.dataPath, "/opt/agent/data");
  // What is given is not looked for.
  sources.flags["data_path"] = "/d";
  EXPECT_EQ(settingsFrom(sources, NeededSettings::localState).agent.dataPath, "/d");
  EXPECT_EQ(asked.size(), 2U);
}

TEST(LayerSettings, PathsBecomeAbsoluteWithoutATrailingSlash) {
  const struct {
    const char* given;
    const char* base;
    const char* data;
  } rows[] = {
      {"agent", "/home/admin/agent", "/home/admin/agent/data/7"},
      {"./agent//", "/home/admin/agent", "/home/admin/agent/data/7"},
      {"../agent", "/home/agent", "/home/agent/data/7"},
      {".", "/home/admin", "/home/admin/data/7"},
      {"/opt/agent/", "/opt/agent", "/opt/agent/data/7"},
      {"//opt/agent", "/opt/agent", "/opt/agent/data/7"},
      {"/opt/./x/../agent", "/opt/agent", "/opt/agent/data/7"},
      {"/", "/", "/data/7"},
      {"/..", "/", "/data/7"},
  };
  for (const auto& row : rows) {
    auto sources = complete();
    sources.flags["base_path"] = row.given;
    const Settings settings = settingsFrom(sources);
    EXPECT_EQ(settings.agent.basePath, row.base) << row.given;
    EXPECT_EQ(settings.agent.dataPath, row.data) << row.given;
  }
}

TEST(LayerSettings, WhatOnlyAShellReplacesIsNoPath) {
  for (const char* const key : {"base_path", "data_path", "ca_file", "client_cert", "client_key",
                                "header_file", "netrc_file", "log_file"}) {
    for (const char* const given : {"~/agent", "~", "$HOME/agent", "/opt/${NAME}", "/opt/$(id)"}) {
      auto sources = complete();
      sources.flags[key] = given;
      EXPECT_TRUE(errorFrom(sources).ends_with("which only a shell replaces: give the whole path"))
          << key << ' ' << given;
    }
    auto sources = complete();
    sources.flags[key] = "/opt/a$/b~$1";
    settingsFrom(sources);
  }
}

TEST(LayerSettings, ACustomerIsTheNameOfADirectory) {
  for (const char* const given : {".", "..", "a/b", "/", "../a"}) {
    auto sources = complete();
    sources.flags["customer"] = given;
    EXPECT_EQ(errorFrom(sources),
              "customer (given by --customer) must be the name of a directory, without a slash");
  }
}

TEST(LayerSettings, ServersOfTheThreeSchemesAreTaken) {
  for (const char* server : {"https://host", "HTTP://host:8080/path", "file:///srv/repository",
                             "file://localhost/srv", "https://[::1]:8443/a@b"}) {
    auto sources = complete();
    sources.flags["server"] = server;
    EXPECT_EQ(settingsFrom(sources).agent.serverURL, server);
  }
}

TEST(LayerSettings, AWrongServerIsNamedWithItsPlaceAndNeverRepeated) {
  const struct {
    const char* given;
    const char* line;
  } rows[] = {
      {"ftp://host", "server (given by VARN_SERVER) must begin with https://, http:// or file://"},
      {"host", "server (given by VARN_SERVER) must begin with https://, http:// or file://"},
      {"https:/host", "server (given by VARN_SERVER) must begin with https://, http:// or file://"},
      {"https://", "server (given by VARN_SERVER) names no host"},
      {"http:///path", "server (given by VARN_SERVER) names no host"},
      {"http://:80/", "server (given by VARN_SERVER) names no host"},
      {"https://user:secret@host/",
       "server (given by VARN_SERVER) must not contain a user name or password"},
      {"https://user@host",
       "server (given by VARN_SERVER) must not contain a user name or password"},
      {"https://host/?key=secret", "server (given by VARN_SERVER) must not contain ? or #"},
      {"http://host#secret", "server (given by VARN_SERVER) must not contain ? or #"},
      {"file://srv/repository",
       "server (given by VARN_SERVER) must be file:// followed by an absolute path, as in "
       "file:///srv/repository"},
      {"file://", "server (given by VARN_SERVER) names no directory"},
  };
  for (const auto& row : rows) {
    auto sources = complete();
    sources.flags.erase("server");
    sources.environment = environmentOf({{"VARN_SERVER", row.given}});
    EXPECT_EQ(errorFrom(sources), row.line) << row.given;
  }
}

TEST(LayerSettings, AServerThatCannotBeConnectedToIsNoURL) {
  for (const char* const given : {"https://ho st", "https://host/a b", "https://host:99999",
                                  "http://[::g]/", "https://host\n"}) {
    auto sources = complete();
    sources.flags["server"] = given;
    EXPECT_TRUE(errorFrom(sources).starts_with("server (given by --server) is no URL: ")) << given;
  }
}

TEST(LayerSettings, AServersURLIsLookedAtForACommandThatAsksTheServer) {
  auto sources = complete();
  sources.flags["server"] = "https://host:99999";
  EXPECT_EQ(errorFrom(sources, NeededSettings::localState), "no error");
  EXPECT_NE(errorFrom(sources, NeededSettings::request), "no error");
}

TEST(LayerSettings, AWrongLogFormatIsNamedWithTheSettingsFile) {
  auto sources = complete();
  sources.file = {{"log_format", "xml"}};
  sources.filePath = "/etc/varn.toml";
  EXPECT_EQ(errorFrom(sources),
            "log_format (given by settings file /etc/varn.toml) must be text or json, not \"xml\"");
}

TEST(LayerSettings, AWrongSettingOfStandardInputIsNamedWithIt) {
  auto sources = complete();
  sources.file = {{"log_format", "xml"}};
  sources.filePath = "-";
  EXPECT_EQ(errorFrom(sources),
            "log_format (given by standard input) must be text or json, not \"xml\"");
}

TEST(LayerSettings, AWrongChoiceIsToldWhichThereAre) {
  auto sources = complete();
  sources.flags["log_level"] = "warn";
  EXPECT_EQ(errorFrom(sources),
            "log_level (given by --log-level) must be info, warning or error, not \"warn\"");
  sources.flags["log_level"] = "warning";
  EXPECT_EQ(settingsFrom(sources).log.least, Severity::warning);
  sources.flags["log_target"] = "";
  EXPECT_EQ(settingsFrom(sources).log.target, std::nullopt);
  sources.flags["log_target"] = "stdout";
  EXPECT_EQ(errorFrom(sources),
            "log_target (given by --log-target) must be syslog or journald, not \"stdout\"");
}

TEST(LayerSettings, TheLogIsOnStandardErrorWhereItIsAskedFor) {
  const struct {
    SettingTexts given;
    bool isThere;
  } rows[] = {
      {{}, false},
      {{{"verbose", "true"}}, true},
      {{{"verbose", "false"}}, false},
      {{{"log_format", "text"}}, true},
      {{{"log_format", "json"}, {"quiet", "true"}}, false},
      {{{"log_format", "json"}, {"log_file", "/log"}}, false},
      {{{"log_format", "json"}, {"log_target", "syslog"}}, false},
      {{{"log_file", "/log"}}, false},
      {{{"log_target", "syslog"}}, false},
      {{{"log_level", "warning"}}, false},
      {{{"verbose", "true"}, {"log_file", "/log"}}, true},
      {{{"verbose", "true"}, {"log_target", "syslog"}}, true},
  };
  for (const auto& row : rows) {
    auto sources = complete();
    sources.file = row.given;
    EXPECT_EQ(settingsFrom(sources).log.writesToStandardError(), row.isThere) << &row - rows;
  }
}

TEST(LayerSettings, OfVerboseAndQuietTheNearerCountsAndQuietInOnePlace) {
  const SettingTexts verbose = {{"verbose", "true"}};
  const SettingTexts quiet = {{"quiet", "true"}};
  const SettingTexts both = {{"verbose", "true"}, {"quiet", "true"}};
  const SettingTexts none;
  const struct {
    SettingTexts flags, environment, file;
    bool isQuiet;
  } rows[] = {
      {verbose, none, quiet, false},
      {verbose, {{"VARN_QUIET", "1"}}, none, false},
      {none, {{"VARN_VERBOSE", "1"}}, quiet, false},
      {quiet, none, verbose, true},
      {quiet, {{"VARN_VERBOSE", "1"}}, none, true},
      {none, {{"VARN_QUIET", "1"}}, verbose, true},
      {both, none, none, true},
      {none, none, both, true},
      {none, {{"VARN_VERBOSE", "1"}, {"VARN_QUIET", "1"}}, none, true},
      {{{"quiet", "false"}, {"verbose", "true"}}, none, quiet, false},
  };
  for (const auto& row : rows) {
    auto sources = complete();
    sources.flags.insert(row.flags.begin(), row.flags.end());
    sources.environment = environmentOf(row.environment);
    sources.file = row.file;
    const Settings settings = settingsFrom(sources);
    EXPECT_EQ(settings.log.quiet, row.isQuiet) << &row - rows;
    EXPECT_EQ(settings.log.writesToStandardError(), !row.isQuiet) << &row - rows;
  }
}

TEST(LayerSettings, NumbersOfBytesAreWholeAndAboveZero) {
  for (const std::string key : {"max_download", "max_output"}) {
    auto sources = complete();
    sources.flags[key] = "18446744073709551615";
    const Settings settings = settingsFrom(sources);
    EXPECT_EQ(key == "max_output" ? settings.maxOutput.value_or(0) : settings.agent.maxDownload,
              18446744073709551615U);
    for (const std::string bad : {"0", "-1", "1k", "1.5", " 1", "18446744073709551616"}) {
      sources.flags[key] = bad;
      EXPECT_EQ(errorFrom(sources), key + " (given by " + flagOf(key) +
                                        ") must be a number of bytes above zero, not \"" + bad +
                                        "\"");
    }
  }
}

TEST(LayerSettings, TrustedKeysOfTheNearestPlaceCount) {
  auto sources = complete();
  sources.file = {{"trusted_keys", "a key\nb"}};
  EXPECT_EQ(settingsFrom(sources).agent.trustedKeys, (Texts{"a key", "b"}));
  sources.environment = environmentOf({{"VARN_TRUSTED_KEYS", "c"}});
  EXPECT_EQ(settingsFrom(sources).agent.trustedKeys, Texts{"c"});
  sources.flags["trusted_keys"] = "d\ne f";
  EXPECT_EQ(settingsFrom(sources).agent.trustedKeys, (Texts{"d", "e f"}));
}

TEST(LayerSettings, AVariableWithoutATrustedKeyIsAMistake) {
  auto sources = complete();
  sources.file = {{"trusted_keys", "a"}};
  for (const char* const empty : {"", " ", "\n"}) {
    sources.environment = environmentOf({{"VARN_TRUSTED_KEYS", empty}});
    EXPECT_EQ(errorFrom(sources),
              "trusted_keys (given by VARN_TRUSTED_KEYS) is empty: give at least one, or leave it "
              "out");
  }
}

TEST(LayerSettings, AVariableNamedLikeTheFlagOfOneKeyIsAMistake) {
  auto sources = complete();
  for (const char* const value : {"a", ""}) {
    sources.environment = environmentOf({{"VARN_TRUSTED_KEY", value}});
    EXPECT_EQ(errorFrom(sources),
              "VARN_TRUSTED_KEY is no setting: the variable of trusted_keys is VARN_TRUSTED_KEYS");
  }
}

TEST(LayerSettings, AVariableWithoutHowManySignaturesAreNeededIsAMistake) {
  auto sources = complete();
  sources.flags["trusted_keys"] = "a\nb";
  sources.file = {{"signatures_needed", "2"}};
  sources.environment = environmentOf({{"VARN_SIGNATURES_NEEDED", ""}});
  EXPECT_EQ(errorFrom(sources),
            "signatures_needed (given by VARN_SIGNATURES_NEEDED) must be a number from 1 to 10, "
            "not \"\"");
}

TEST(LayerSettings, SignaturesNeededAreFromOneToTheNumberOfKeys) {
  auto sources = complete();
  sources.flags["trusted_keys"] = "a\nb";
  for (const std::string good : {"1", "2"}) {
    sources.flags["signatures_needed"] = good;
    EXPECT_EQ(std::to_string(settingsFrom(sources).agent.signaturesNeeded), good);
  }
  const std::string start = "signatures_needed (given by --signatures-needed) ";
  for (const std::string bad : {"0", "11", "-1", "1.5", "two", "4294967297"}) {
    sources.flags["signatures_needed"] = bad;
    EXPECT_EQ(errorFrom(sources), start + "must be a number from 1 to 10, not \"" + bad + "\"");
  }
  sources.flags["signatures_needed"] = "3";
  EXPECT_EQ(errorFrom(sources), start + "is more than there are trusted_keys: 2");
  sources.flags.erase("trusted_keys");
  sources.flags["signatures_needed"] = "1";
  EXPECT_EQ(errorFrom(sources), start + "has no use without trusted_keys");
}

TEST(LayerSettings, VerifyingAListNeedsTrustedKeysAlone) {
  SettingSources sources;
  EXPECT_EQ(errorFrom(sources, NeededSettings::trustedKeys),
            "trusted_keys is not set: give it with --trusted-key, with VARN_TRUSTED_KEYS in the "
            "environment, or as trusted_keys in the settings file (--config, VARN_CONFIG)");
  sources.flags["trusted_keys"] = "a";
  EXPECT_EQ(errorFrom(sources, NeededSettings::trustedKeys), "no error");
}

TEST(LayerSettings, TriesAreAWholeNumberUpToTen) {
  auto sources = complete();
  for (const std::string good : {"0", "1", "10"}) {
    sources.flags["retry"] = good;
    EXPECT_EQ(std::to_string(settingsFrom(sources).agent.retries), good);
  }
  for (const std::string bad : {"-1", "11", "1.5", "two", " 1", "4294967297"}) {
    sources.flags["retry"] = bad;
    EXPECT_EQ(errorFrom(sources),
              "retry (given by --retry) must be a number from 0 to 10, not \"" + bad + "\"");
  }
}

TEST(LayerSettings, QuietIsATruthValue) {
  for (const char* word : {"true", "TRUE", "yes", "on", "1"}) {
    auto sources = complete();
    sources.environment = environmentOf({{"VARN_QUIET", word}});
    EXPECT_TRUE(settingsFrom(sources).log.quiet) << word;
  }
  for (const char* word : {"false", "no", "Off", "0", ""}) {
    auto sources = complete();
    sources.environment = environmentOf({{"VARN_QUIET", word}});
    EXPECT_FALSE(settingsFrom(sources).log.quiet) << word;
  }
  auto sources = complete();
  sources.environment = environmentOf({{"VARN_QUIET", "perhaps"}});
  EXPECT_EQ(errorFrom(sources),
            "quiet (given by VARN_QUIET) must be true or false, not \"perhaps\"");
}

TEST(LayerSettings, ANulCharacterIsRefused) {
  auto sources = complete();
  sources.file = {{"ca_file", std::string("/etc\0/ca.pem", 12)}};
  sources.filePath = "/etc/varn.toml";
  EXPECT_EQ(errorFrom(sources),
            "ca_file (given by settings file /etc/varn.toml) must not contain a NUL character");
}

TEST(LayerSettings, AWrongSettingIsAnErrorWhateverTheCommandNeeds) {
  SettingSources sources;
  sources.flags = {{"data_path", "/d"}, {"server", "gopher://host"}};
  EXPECT_EQ(errorFrom(sources, NeededSettings::localState),
            "server (given by --server) must begin with https://, http:// or file://");
}

}  // namespace
}  // namespace VarnScripts
