#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "SilentServer.h"
#include "TestSupport.h"
#include "UpdateFeed.h"
#include "feed_updates/FeedUpdateController.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// What the controller said, in order: "started", "ready <version>", "up to date <version>", "failed".
struct Said {
  std::vector<std::string> events;
  std::string file;
  std::string message;

  explicit Said(FeedUpdateController& controller) {
    QObject::connect(&controller, &UpdateController::checkStarted, [this] { events.push_back("started"); });
    QObject::connect(&controller, &UpdateController::updateReady, [this](const QString& version, const QString& f) {
      events.push_back("ready " + version.toStdString());
      file = f.toStdString();
    });
    QObject::connect(&controller, &UpdateController::upToDate,
                     [this](const QString& version) { events.push_back("up to date " + version.toStdString()); });
    QObject::connect(&controller, &UpdateController::checkFailed, [this](const QString& m) {
      events.push_back("failed");
      message = m.toStdString();
    });
  }
  bool answered() const { return events.size() > 1 || (events.size() == 1 && events[0] != "started"); }
};

}  // namespace

// A check the user asked for gets exactly one answer; only a newer version
// whose signature checked out is kept and offered.
TEST(FeedUpdateController, AnswersTheUser) {
  UpdateFeed feed;
  const std::string file = randomBytes(200'000, 5);
  SigningKey stranger;
  struct Case {
    const char* what;
    std::string version;
    std::string signature;
    std::vector<std::string> events;
    bool kept;
  };
  const Case cases[] = {
      {"a newer signed version", "1.3.0", feed.key().sign(file), {"started", "ready 1.3.0"}, true},
      {"the running version", "1.2.9", feed.key().sign(file), {"started", "up to date 1.2.9"}, false},
      {"an older version", "1.2", feed.key().sign(file), {"started", "up to date 1.2.9"}, false},
      {"a newer version signed by another key", "2.0", stranger.sign(file), {"started", "failed"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir downloads("downloads");
    feed.publish(c.version, file, c.signature);
    FeedUpdateController controller(feed.source(), "1.2.9", downloads.path(), false);
    Said said(controller);
    controller.checkForUpdates();
    EXPECT_EQ(said.events, std::vector<std::string>{"started"});
    ASSERT_TRUE(runUntil([&] { return said.answered(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(said.events, c.events);
    if (c.kept) {
      EXPECT_EQ(said.file, (downloads / "VeltoFTP-update.tar.gz").string());
      EXPECT_EQ(readFile(said.file), file);
      struct stat info {};
      ASSERT_EQ(::stat(said.file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0111, 0u) << "an update file is never executable";
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));
    }
    if (said.events.back() == "failed") {
      EXPECT_EQ(said.message, "The update's signature does not match; it was not kept.");
    }
  }
}

// An automatic check speaks only when it found a verified update; a user who
// asks while it runs gets its answer instead of waiting for ever.
TEST(FeedUpdateController, AutomaticChecks) {
  UpdateFeed feed;
  const std::string file = randomBytes(50'000, 6);
  {
    ScratchDir downloads("downloads");
    feed.publishSigned("1.3.0", file);
    FeedUpdateController controller(feed.source(), "1.2.9", downloads.path(), true, nullptr, 0ms);
    Said said(controller);
    ASSERT_TRUE(runUntil([&] { return !said.events.empty(); }));
    EXPECT_EQ(said.events, std::vector<std::string>{"ready 1.3.0"});
    EXPECT_EQ(readFile(said.file), file);
  }
  struct Case {
    const char* what;
    std::string version;
    std::string answer;
  };
  const Case cases[] = {
      {"nothing newer", "1.2.9", "up to date 1.2.9"},
      {"a failure", "", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir downloads("downloads");
    if (c.version.empty())
      feed.publish("9.0", file, "");  // a feed without a signature fails
    else
      feed.publishSigned(c.version, file);
    FeedUpdateController controller(feed.source(), "1.2.9", downloads.path(), true, nullptr, 0ms);
    Said said(controller);
    // The automatic check starts on the first turn of the event loop and is still running.
    QCoreApplication::processEvents();
    EXPECT_TRUE(said.events.empty());
    controller.checkForUpdates();
    ASSERT_TRUE(runUntil([&] { return said.answered(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(said.events, (std::vector<std::string>{"started", c.answer}));
  }
}

// A feed server that never answers ends the check with a time-out, so the
// user's next check is answered instead of joining one that never ends; a
// cancelled check says nothing.
TEST(FeedUpdateController, GivesUpOnASilentFeed) {
  SilentServer silent;
  UpdateSource source{"https://127.0.0.1:" + std::to_string(silent.port()) + "/feed.json", "key", {}, 1s};
  ScratchDir downloads("downloads");
  FeedUpdateController controller(source, "1.2.9", downloads.path(), false);
  Said said(controller);
  for (int round = 1; round <= 2; ++round) {
    controller.checkForUpdates();
    ASSERT_TRUE(runUntil([&] { return said.events.size() == 2u * round; }));
    EXPECT_EQ(said.events.back(), "failed");
    EXPECT_EQ(said.message, "Couldn't reach the server. The connection timed out.");
  }

  source.idleLimit = 60s;
  FeedUpdateController waiting(source, "1.2.9", downloads.path(), false);
  Said quiet(waiting);
  waiting.checkForUpdates();
  QCoreApplication::processEvents();
  ASSERT_TRUE(waiting.isChecking());
  const auto cancelled = std::chrono::steady_clock::now();
  waiting.cancelCheck();
  ASSERT_TRUE(runUntil([&] { return !waiting.isChecking(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 10s);
  QCoreApplication::processEvents();
  EXPECT_EQ(quiet.events, std::vector<std::string>{"started"});
}
