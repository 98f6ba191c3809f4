// wrenfold: the desktop program. One window showing the embedded front end,
// the core behind its command bridge, locking with the system.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "gtk_platform.hpp"
#include "shell.hpp"
#include "single_instance.hpp"
#include "system_watch.hpp"
#include "web_env.hpp"
#include "wf/app/control.hpp"
#include "wf/app/core.hpp"
#include "wf/app/hardening.hpp"
#include "wf/app/ssh_agent.hpp"
#include "wf/app/state.hpp"
#include "window_events.hpp"

namespace {

// WebKitWebDriver starts the browser it drives with the remote inspector's address
// in the environment; the test capabilities add "--automation". Anyone else gets
// neither automation nor a remote inspector.
bool started_by_driver(int argc, char** argv) {
  bool flag = false;
  for (int i = 1; i < argc; ++i) flag = flag || std::strcmp(argv[i], "--automation") == 0;
  return flag && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto hardened = wf::app::harden_process(); !hardened) {
    std::fprintf(stderr, "failed to start Wrenfold: %s\n", hardened.error().c_str());
    return 1;
  }
  const bool automation = started_by_driver(argc, argv);
  if (!automation) {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  // Set before any thread starts; a value the user chose is kept.
  const std::vector<std::string> own_env = wf::desktop::set_unset(wf::desktop::kWindowEnvironment);
  g_set_prgname(std::string(wf::app::kAppId).c_str());
  g_set_application_name("Wrenfold");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "failed to start Wrenfold: cannot open the display\n");
    return 1;
  }
  wf::desktop::SingleInstance instance;
  if (instance.handed_to_running()) return 0;

  wf::desktop::GtkPlatform platform;
  platform.keep_from_programs(own_env);
  wf::app::Clock clock;
  auto core = wf::app::Core::start(platform, clock);
  if (!core) {
    std::fprintf(stderr, "failed to start Wrenfold: %s\n", core.error().message.c_str());
    return 1;
  }
  wf::app::AppState& state = (*core)->state();
  // Without the control socket the window still works; only wrenfold-cli cannot reach it.
  auto control = wf::app::ControlServer::start(state, (*core)->runtime());
  if (!control) {
    std::fprintf(stderr, "Wrenfold: no control socket: %s\n", control.error().c_str());
  }
  // Likewise the SSH agent: without it only ssh cannot reach the vault's keys.
  auto agent = wf::app::SshAgentServer::start(state, (*core)->runtime());
  if (!agent) std::fprintf(stderr, "Wrenfold: no SSH agent: %s\n", agent.error().c_str());
  {
    wf::desktop::DropHandler drops(state);
    {
      wf::desktop::SystemWatch watch(state);
      wf::desktop::Shell shell(platform, state, (*core)->dispatcher(), drops, automation);
      instance.set_window(shell.window());
      shell.show();
      gtk_main();
      platform.close();               // tasks waiting on a dialog or the clipboard give up
      if (control) control->reset();  // no request arrives after this
      if (agent) agent->reset();
    }
    (*core)->finish_tasks();
    drops.join();
  }
  return 0;
}
