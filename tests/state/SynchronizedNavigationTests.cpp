/*
 * Checks that moving one pane of a session moves the other to the matching folder. The rules are
 * first tested as a pure function over path strings, then through a ConnectionSession with a local
 * scratch folder and a folder on an SFTP server. A pair of anchors, one folder per side, says
 * which places correspond: moves below them are mirrored, and moves elsewhere set new ones. The
 * fixture switches the preference on before a session opens, and its helpers wait for both
 * listings and the follow task before anything is compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "SessionServers.h"
#include "state/rules/NavigationMirror.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"

using namespace velto;
using namespace velto::test;

TEST(NavigationMirror, MapsIntoBelowAboveAndElsewhere) {
  using NavigationMirror::map;
  using Outcome = NavigationMirror::Outcome;
  // The anchor and "now" belong to the pane that moved, otherAnchor and otherPath to the one that
  // may follow. An Outcome lists the folder to follow to, or nullopt to stay, then the new anchors
  // in the same order.
  struct Case {
    std::string anchor, otherAnchor, now, otherPath;
    Outcome expected;
  };
  // Going up from /u/me/site to /u cuts off "me/site"; /srv/me/site ends with the same part, so
  // the other side goes to /srv and both anchors move up. With /srv/web the cut-off "site" does
  // not match, so that pane stays and the anchors become the places where both panes stand. Names
  // match whole: /u/sitemap is not below /u/site. Below the anchors, they are returned unchanged,
  // trailing slash included.
  const std::vector<Case> cases{
      {"/u/site", "/srv/web", "/u/site", "/srv/web/x", {"/srv/web", "/u/site", "/srv/web"}},
      {"/u/site", "/srv/web", "/u/site/css", "/srv/web", {"/srv/web/css", "/u/site", "/srv/web"}},
      {"/u/site", "/srv/web/", "/u/site/css/img", "/", {"/srv/web/css/img", "/u/site", "/srv/web/"}},
      {"/u/site/", "/srv/web", "/u/site/css", "/", {"/srv/web/css", "/u/site/", "/srv/web"}},
      {"/u/site", "/srv/web", "/u", "/srv/web", {std::nullopt, "/u", "/srv/web"}},
      {"/u/site", "/srv/site", "/u", "/srv/site/x", {"/srv", "/u", "/srv"}},
      {"/u/me/site", "/srv/me/site", "/u", "/x", {"/srv", "/u", "/srv"}},
      {"/a", "/a", "/", "/a", {"/", "/", "/"}},
      {"/", "/srv", "/css", "/srv", {"/srv/css", "/", "/srv"}},
      {"/u/site", "/srv/web", "/u/sitemap", "/srv/web/q", {std::nullopt, "/u/sitemap", "/srv/web/q"}},
      {"/u/site", "/srv/web", "/elsewhere", "/srv/web", {std::nullopt, "/elsewhere", "/srv/web"}},
      {"/u/naïve", "/srv/naïve", "/u", "/srv/naïve", {"/srv", "/u", "/srv"}},
      // A trailing "/" (a typed path) names the same folder.
      {"/u/site/", "/srv/site", "/u", "/srv/site", {"/srv", "/u", "/srv"}},
      {"/u/site", "/srv/site/", "/u/", "/srv/site/", {"/srv", "/u/", "/srv"}},
      {"/u/site", "/srv/web", "/u/site/", "/srv/x", {"/srv/web", "/u/site", "/srv/web"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map(c.anchor, c.otherAnchor, c.now, c.otherPath), c.expected)
        << c.anchor << " " << c.otherAnchor << " -> " << c.now;
}

namespace {

class SynchronizedNavigation : public ::testing::Test {
 protected:
  SftpServer server;
  ScratchDir localRoot{"sync-local"};
  // Built from the server's root and owner, so it must be declared after the server; members are
  // initialized in order of declaration. The session comes last and is therefore destroyed first.
  ServerFolder remoteRoot{server.root, server.owner, "sync-remote"};
  std::shared_ptr<ConnectionSession> session;

  void SetUp() override { Preferences::standard().setBool(PreferenceKey::synchronizedNavigation, true); }
  // Closes a session that a failed ASSERT left open. The preference lives in a shared object that
  // outlasts the fixture, so it is switched off again for the tests that follow.
  void TearDown() override {
    if (session) session->close();
    Preferences::standard().setBool(PreferenceKey::synchronizedNavigation, false);
  }

  // "L/..." and "R/..." name folders under the two roots; others stay as they are.
  std::string at(const std::string& path) const {
    // Dropping the first letter keeps the slash: "L/site" becomes the local root plus "/site".
    // Requiring "L" alone or "L/" leaves absolute paths and the empty target untouched.
    if (path == "L" || path.starts_with("L/")) return localRoot.str() + path.substr(1);
    if (path == "R" || path.starts_with("R/")) return remoteRoot.str() + path.substr(1);
    return path;
  }

  void open(const std::string& local, const std::string& remote) {
    auto profile = server.profile("sync", at(local));
    // The local start folder travels in the profile, the remote one as the last argument. The wait
    // below matters because the first move has to start from two finished listings.
    session = ConnectionSession::create(profile, server.password, connected(profile, server.password), at(remote));
    ASSERT_TRUE(runUntil([&] { return showsListingOf(session->local()) && showsListingOf(session->remote()); }));
  }

  // Runs one user move and waits for its listing and for the mirrored one.
  void act(bool onLocal, const std::string& action, const std::string& target) {
    FilePane& pane = onLocal ? session->local() : session->remote();
    if (action == "navigate") pane.navigate(at(target));
    if (action == "back") pane.goBack();
    if (action == "up") pane.goUp();
    // The other pane can still show its old listing before the follow has moved it, so listings
    // alone do not prove that the move is over; the follow task must be absent or done as well.
    ASSERT_TRUE(runUntil([&] {
      return showsListingOf(session->local()) && showsListingOf(session->remote()) &&
             (!session->syncTask() || session->syncTask()->isDone());
    }));
  }
};

}  // namespace

TEST_F(SynchronizedNavigation, FollowsByTheTableOfMoves) {
  for (const char* folder : {"site/css/img", "site/only-local", "css", "me/site"})
    std::filesystem::create_directories(localRoot / folder);
  for (const char* file : {"keep", "site/keep", "site/css/keep", "site/css/img/keep", "site/only-local/keep",
                           "css/keep", "me/keep", "me/site/keep"})
    writeFile(localRoot / file, "x");
  remoteRoot.add({"keep", "web/keep", "web/css/keep", "web/css/img/keep", "srv/site/keep"});
  // The first folder of the server root's path, which both sides have.
  std::string top = remoteRoot.str().substr(0, remoteRoot.str().find('/', 1));

  struct Step {
    bool onLocal;
    std::string action, target;
    std::string local, remote;  // where both panes are afterwards
    std::string localAnchor, remoteAnchor;
  };
  struct Scenario {
    std::string label, local, remote;
    std::vector<Step> steps;
  };
  // A step builds on the one before, so their order matters. In the second scenario the server
  // pane goes back to R/srv, a place it had reached by following, so followed moves enter its
  // history. For the folder that the server lacks, the remote pane and both anchors stay, unlike
  // going up past an unmatched name, which resets the anchors.
  const std::vector<Scenario> scenarios{
      {"into subfolders and back, then up beside the other anchor",
       "L/site",
       "R/web",
       {
           {true, "navigate", "L/site/css", "L/site/css", "R/web/css", "L/site", "R/web"},
           {true, "navigate", "L/site/css/img", "L/site/css/img", "R/web/css/img", "L/site", "R/web"},
           {true, "back", "", "L/site/css", "R/web/css", "L/site", "R/web"},
           {true, "back", "", "L/site", "R/web", "L/site", "R/web"},
           // The part cut off is "site", which the server anchor does not end with.
           {true, "up", "", "L", "R/web", "L", "R/web"},
           // The server pane moves the local one by the same rules.
           {false, "navigate", "R/web/css", "L/css", "R/web/css", "L", "R/web"},
       }},
      {"up with the same name above both anchors",
       "L/me/site",
       "R/srv/site",
       {
           {true, "up", "", "L/me", "R/srv", "L/me", "R/srv"},
           {true, "navigate", "L/me/site", "L/me/site", "R/srv/site", "L/me", "R/srv"},
           {false, "back", "", "L/me", "R/srv", "L/me", "R/srv"},
       }},
      {"a target the other side lacks",
       "L/site",
       "R/web",
       {{true, "navigate", "L/site/only-local", "L/site/only-local", "R/web", "L/site", "R/web"}}},
      {"up to the root", top, top, {{true, "up", "", "/", "/", "/", "/"}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.label);
    // A new session per scenario, so history and anchors do not carry over.
    open(scenario.local, scenario.remote);
    for (const auto& step : scenario.steps) {
      SCOPED_TRACE(step.action + " " + step.target);
      act(step.onLocal, step.action, step.target);
      EXPECT_EQ(session->local().path(), at(step.local));
      EXPECT_EQ(session->remote().path(), at(step.remote));
      // A follow that finds no such folder must stay silent: neither pane may show an error, also
      // in the "only-local" case.
      EXPECT_FALSE(session->local().error().has_value());
      EXPECT_FALSE(session->remote().error().has_value());
      // An ASSERT, because the lines below dereference the optional.
      ASSERT_TRUE(session->syncAnchors().has_value());
      EXPECT_EQ(session->syncAnchors()->local, at(step.localAnchor));
      EXPECT_EQ(session->syncAnchors()->remote, at(step.remoteAnchor));
    }
    session->close();
    session.reset();
  }
}

TEST_F(SynchronizedNavigation, OffMovesOnlyTheNavigatingPaneAndClearsTheAnchors) {
  for (const char* file : {"keep", "css/keep"}) {
    std::filesystem::create_directories((localRoot / file).parent_path());
    writeFile(localRoot / file, "x");
  }
  remoteRoot.add({"keep", "css/keep"});
  open("L", "R");
  act(true, "navigate", "L/css");
  ASSERT_TRUE(session->syncAnchors().has_value());
  EXPECT_EQ(session->remote().path(), at("R/css"));

  // Changed while the session is open: the next move must already obey it. Going back takes the
  // local pane to L, the remote one stays in css, and the anchors are gone rather than kept for
  // later.
  Preferences::standard().setBool(PreferenceKey::synchronizedNavigation, false);
  act(true, "back", "");
  EXPECT_EQ(session->local().path(), at("L"));
  EXPECT_EQ(session->remote().path(), at("R/css"));
  EXPECT_FALSE(session->syncAnchors().has_value());
}

TEST_F(SynchronizedNavigation, ASecondNavigationDropsTheFirstFollow) {
  for (const char* file : {"keep", "big/keep", "css/keep"}) {
    std::filesystem::create_directories((localRoot / file).parent_path());
    writeFile(localRoot / file, "x");
  }
  remoteRoot.add({"keep", "css/keep", "big/"});
  // Written straight into the server's folder on disk. So many entries keep the listing of "big"
  // busy while the second move comes in.
  for (int i = 0; i < 6000; ++i) writeFile(remoteRoot.path() / "big" / ("entry-" + std::to_string(i)), "");
  open("L", "R");

  session->local().navigate(at("L/big"));
  ASSERT_TRUE(session->syncTask().has_value());
  // Keeps a handle to the first follow, since syncTask() gives the second one after the next move.
  tasks::Task<void> first = *session->syncTask();
  // Let the first follow start listing the big folder before the second move.
  bool started = false;
  // Posted after the follow was created, so its turn comes after the follow's first one.
  tasks::postToMain([&] { started = true; });
  runUntil([&] { return started; });
  session->local().navigate(at("L/css"));
  // Waits for the dropped follow too: its late end must not change the remote pane any more.
  ASSERT_TRUE(runUntil([&] { return first.isDone() && session->syncTask().value().isDone(); }));
  EXPECT_TRUE(first.isCancelled());
  EXPECT_EQ(session->remote().path(), at("R/css"));
  EXPECT_EQ(namesOf(session->remote().items()), std::vector<std::string>{"keep"});
  // The history holds the folder left behind, R, and not "big", which the pane never settled in.
  EXPECT_EQ(session->remote().history(), std::vector<std::string>{at("R")})
      << "the dropped follow left a history entry";
}
