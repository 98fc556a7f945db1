/*
 * Turns one run of a node script into a chain description, a reason to skip or a failure text. The
 * constructor checks for the installed package, spawns the script, waits for one line of JSON and
 * parses it; a step that goes wrong records its outcome and ends the work. The process is held in
 * a member, so the chain lives as long as this object.
 */
#include "support/ganache_helper.h"

#include <exception>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_paths.h"

namespace sigilmark::testing {
namespace {

// The helper's exit code for "ganache cannot be loaded or cannot start".
constexpr int kCannotStart = 3;

}  // namespace

GanacheHelper::GanacheHelper(const std::string& manifestHash, bool withPending,
                             std::chrono::milliseconds limit) {
  const auto dir = sourceDir() / "scripts" / "ganache";
  if (!std::filesystem::exists(dir / "node_modules" / "ganache" / "package.json")) {
    _skipReason = "ganache is not installed: run scripts/setup-node-tools.sh";
    return;
  }
  std::vector<std::string> argv = {"node", (dir / "notarize.mjs").string()};
  if (withPending) {
    argv.emplace_back("--pending");
  }
  argv.push_back(manifestHash);
  _process = std::make_unique<HelperProcess>(std::move(argv));
  if (!_process->spawned()) {
    _skipReason = "ganache cannot start: node is not on PATH";
    return;
  }
  const auto line = _process->readLine(limit);
  if (!line) {
    // This waits up to two seconds by default, so a helper that has just closed its output gets
    // time to end and yield its code.
    const auto code = _process->exitCode();
    if (code == kCannotStart) {
      _skipReason = "ganache cannot start (the helper's message is above)";
    } else {
      _failure = "the ganache helper printed nothing; exit code " +
                 (code ? std::to_string(*code) : std::string("none (still running)"));
    }
    return;
  }
  try {
    const auto answer = nlohmann::json::parse(*line);
    // Filled as a local and moved at the end, so a missing key throws while `_chain` is still
    // empty.
    GanacheChain chain;
    chain.url = answer.at("url").get<std::string>();
    chain.txHash = answer.at("txHash").get<std::string>();
    chain.otherTxHash = answer.at("otherTxHash").get<std::string>();
    chain.blockNumber = answer.at("blockNumber").get<std::int64_t>();
    chain.blockTimestamp = answer.at("blockTimestamp").get<std::int64_t>();
    if (withPending) {
      chain.pendingTxHash = answer.at("pendingTxHash").get<std::string>();
    }
    _chain = std::move(chain);
  } catch (const std::exception& error) {
    _failure =
        "the ganache helper printed an unexpected line: " + *line + " (" + error.what() + ")";
  }
}

}  // namespace sigilmark::testing
