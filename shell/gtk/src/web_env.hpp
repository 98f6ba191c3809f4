#pragma once
// The environment this program sets at start for WebKit and GTK, and the
// environment of the programs it starts for the user, which goes without it.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wf::desktop {

struct EnvSetting {
  std::string_view name;
  std::string_view value;
};

// How the window's page is drawn and run (the reasons are in web_env.cpp).
extern const std::array<EnvSetting, 5> kWindowEnvironment;

// Sets each variable the environment does not already have (a value the user
// chose is kept); returns the names it set. Before any thread starts.
std::vector<std::string> set_unset(std::span<const EnvSetting> settings);

// The entries of envp except those naming one of `names`, then a null: the
// environment for a program started for the user, say a browser by xdg-open,
// which must not run without its GPU or its JavaScript compiler because of us.
std::vector<char*> environment_without(char* const* envp, std::span<const std::string> names);

}  // namespace wf::desktop
