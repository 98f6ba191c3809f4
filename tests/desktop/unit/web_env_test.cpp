#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "web_env.hpp"

namespace wf::desktop {
namespace {

std::vector<std::string> strings_of(const std::vector<char*>& env) {
  std::vector<std::string> out;
  for (char* e : env) {
    if (e != nullptr) out.emplace_back(e);
  }
  return out;
}

TEST(WebEnv, ProgramsForTheUserGetTheEnvironmentWithoutOurs) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> ours;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"HOME=/h", "GDK_GL=disable", "JSC_useJIT=0", "PATH=/bin"},
       {"GDK_GL", "JSC_useJIT"},
       {"HOME=/h", "PATH=/bin"}},
      // Only the whole name: a longer or shorter one is someone else's.
      {{"GDK_GLX=1", "GDK_G=1", "GDK_GL="}, {"GDK_GL"}, {"GDK_GLX=1", "GDK_G=1"}},
      // A value holding our name does not make the variable ours.
      {{"NOTE=GDK_GL=disable"}, {"GDK_GL"}, {"NOTE=GDK_GL=disable"}},
      // An entry without a value is passed on as it is.
      {{"GDK_GL", "A=1"}, {"GDK_GL"}, {"GDK_GL", "A=1"}},
      // Nothing set by us: the environment unchanged.
      {{"GDK_GL=gles"}, {}, {"GDK_GL=gles"}},
      {{}, {"GDK_GL"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage = c.env;
    std::vector<char*> envp;
    for (auto& s : storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::vector<char*> got = environment_without(envp.data(), c.ours);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), nullptr);
    EXPECT_EQ(strings_of(got), c.want) << "env[0] " << (c.env.empty() ? "" : c.env[0]);
  }
}

TEST(WebEnv, AValueTheUserChoseIsKeptAndNotCountedAsOurs) {
  unsetenv("WF_TEST_ENV_UNSET");
  setenv("WF_TEST_ENV_CHOSEN", "user", 1);
  const EnvSetting settings[] = {{"WF_TEST_ENV_UNSET", "ours"}, {"WF_TEST_ENV_CHOSEN", "ours"}};
  const std::vector<std::string> set = set_unset(settings);
  EXPECT_EQ(set, std::vector<std::string>{"WF_TEST_ENV_UNSET"});
  EXPECT_STREQ(std::getenv("WF_TEST_ENV_UNSET"), "ours");
  EXPECT_STREQ(std::getenv("WF_TEST_ENV_CHOSEN"), "user");
  unsetenv("WF_TEST_ENV_UNSET");
  unsetenv("WF_TEST_ENV_CHOSEN");
}

}  // namespace
}  // namespace wf::desktop
