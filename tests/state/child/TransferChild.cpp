// A connection tab without windows that transfers every file of one pane into
// the other and runs until it is killed. The journal tests start it and kill
// it for real in the middle of the transfer.
//
//   velto_transfer_child download|upload <profile JSON> <server folder>
//
// The password comes from VELTO_CHILD_PASSWORD. Prints "started" once the job
// is queued; exits 3 should the job end before the kill.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients/factory/ClientFactory.h"
#include "model/ConnectionProfile.h"
#include "state/session/ConnectionSession.h"

using namespace velto;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4 || !std::getenv("VELTO_CHILD_PASSWORD")) {
    std::fprintf(stderr, "usage: velto_transfer_child download|upload <profile JSON> <server folder>\n");
    return 2;
  }
  const bool download = std::string(argv[1]) == "download";
  const ConnectionProfile profile = ConnectionProfile::fromJson(Json::parse(argv[2]));
  const std::string password = std::getenv("VELTO_CHILD_PASSWORD");

  auto client = ClientFactory::make(profile, password);
  client->connect();
  auto session = ConnectionSession::create(profile, password, client, argv[3]);

  bool started = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    FilePane& source = download ? session->remote() : session->local();
    FilePane& destination = download ? session->local() : session->remote();
    if (!started) {
      if (session->local().isLoading() || session->remote().isLoading() || source.items().empty()) return;
      session->transfers().transfer(source.items(), source, destination);
      started = true;
      std::printf("started\n");
      std::fflush(stdout);
      return;
    }
    for (const auto& job : session->jobQueue().jobs())
      if (!job->state().isActive()) QCoreApplication::exit(3);
  });
  poll.start(20);
  return QCoreApplication::exec();
}
