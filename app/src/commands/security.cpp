// Password strength rating, the security report, reuse groups and guidance.
#include <array>

#include "commands/commands.hpp"
#include "items/access.hpp"
#include "security/report.hpp"
#include "wf/crypto/strength.hpp"

namespace wf::app::commands {

namespace {

// Rates a typed password and answers what the open vault's index says about weak, reused and old
// passwords, plus fixed advice texts. Each handler turns its result into a JSON value, and the
// table at the end is how the handlers leave the anonymous namespace. The three index-based
// handlers do all their work inside with_unlocked_vault, because the results they convert point at
// index entries and must be copied into JSON before the session lock goes. Rating and guidance use
// no vault state, so they also answer while the vault is locked.
struct StrengthArgs {
  crypto::SecretString password;
};
constexpr auto fields_of(json::Tag<StrengthArgs>) {
  return json::record<StrengthArgs>("StrengthArgs", json::Order::declared,
                                    json::field<&StrengthArgs::password>("password"));
}

Outcome password_strength(Context&, StrengthArgs& args) {
  crypto::StrengthReport report = crypto::password_strength(args.password.view());
  // The rating reads the password through a view into this buffer, so clearing has to come after
  // it. Clearing here, before the answer is built, keeps the password no longer than the rating
  // needs it.
  args.password.clear();
  json::Array notes;
  for (auto& n : report.notes) notes.emplace_back(std::move(n));
  return json::Value::object({{"bits", report.bits},
                              {"level", report.level},
                              {"label", report.label},
                              {"notes", json::Value(std::move(notes))}});
}

// Copies the names in list order, without removing equal ones. The pointers must be non-null and
// their entries alive, so call it while the session lock that guards the index is held.
json::Value names(const std::vector<const vault::IndexEntry*>& list) {
  json::Array out;
  out.reserve(list.size());
  for (const auto* e : list) out.emplace_back(e->name);
  return json::Value(std::move(out));
}

// Shared by the full report and the summary, so both answer the counts under the same keys.
json::Value counts_json(const security::Counts& c) {
  return json::Value::object({{"weak", c.weak},
                              {"reused", c.reused},
                              {"stale", c.stale},
                              {"missingTotp", c.missing_totp},
                              {"strong", c.strong},
                              {"totalWithPasswords", c.total_with_passwords}});
}

// The result is built under the session lock from the index alone; its text is
// written after the lock is released. Members are placed rather than listed, as
// an initializer list would copy every string of a report that can run to
// thousands of issues.
Outcome security_report(Context& ctx, NoArgs&) {
  return items::with_unlocked_vault(ctx.state, [&](vault::Vault& v) -> Outcome {
    // The wall clock is passed in rather than read by the report, so the age of a password is
    // judged against the app state's clock.
    const security::Report r =
        security::build_report(v.session->index.entries, ctx.state.clock().wall_ms());
    json::Array issues;
    issues.reserve(r.issues.size());
    for (const auto& i : r.issues) {
      json::Object issue;
      // Room for the five members every issue has and the optional sharedWith, so placing them
      // does not reallocate.
      issue.reserve(6);
      issue.emplace_back("kind", i.kind);
      issue.emplace_back("severity", i.severity);
      issue.emplace_back("itemId", i.entry->id.hex());
      issue.emplace_back("itemName", i.entry->name);
      issue.emplace_back("detail", i.detail);
      // The key is left out when nobody shares the password, so a reader must take its absence as
      // an empty list.
      if (!i.shared_with.empty()) issue.emplace_back("sharedWith", names(i.shared_with));
      issues.emplace_back(std::move(issue));
    }
    const auto& c = r.counts;
    json::Object out;
    out.reserve(4);
    out.emplace_back("score", r.score);
    out.emplace_back("counts", counts_json(c));
    out.emplace_back("issues", std::move(issues));
    out.emplace_back("empty", r.empty);
    return json::Value(std::move(out));
  });
}

// What the vault window shows of the report (the score, the counts and how many
// findings there are) without the finding list the Security Center draws.
Outcome security_summary(Context& ctx, NoArgs&) {
  return items::with_unlocked_vault(ctx.state, [&](vault::Vault& v) -> Outcome {
    const security::Report r = security::build_report(
        v.session->index.entries, ctx.state.clock().wall_ms(), security::Detail::counts);
    const auto& c = r.counts;
    // issueCount adds the four kinds of finding and leaves out strong and totalWithPasswords. With
    // 2 weak, 3 reused, 1 stale and 4 without a second factor it is 10. An entry counted under two
    // kinds adds two, so this is a number of findings and not of items.
    return json::Value::object({{"score", r.score},
                                {"counts", counts_json(c)},
                                {"issueCount", c.weak + c.reused + c.stale + c.missing_totp},
                                {"empty", r.empty}});
  });
}

// Each group becomes an object with an items array of id and name pairs. The id is what tells
// apart two members with the same name. The passwords themselves are not part of the answer.
Outcome security_reuse_groups(Context& ctx, NoArgs&) {
  return items::with_unlocked_vault(ctx.state, [&](vault::Vault& v) -> Outcome {
    json::Array groups;
    for (const auto& members : security::reuse_groups(v.session->index.entries)) {
      json::Array items;
      for (const auto* e : members) {
        items.push_back(json::Value::object({{"id", e->id.hex()}, {"name", e->name}}));
      }
      groups.push_back(json::Value::object({{"items", json::Value(std::move(items))}}));
    }
    return json::Value(std::move(groups));
  });
}

// The views own nothing: they must refer to text that lives as long as the program, as the string
// literals below do.
struct Guidance {
  std::string_view kind, what, why, how;
};
// The array size is written out, so a fifth text needs the 4 raised as well, while a number too
// high would add entries with empty texts. The kind is spelled missing_totp here, unlike the
// missingTotp key of the counts.
constexpr std::array<Guidance, 4> kGuidance = {{
    {"weak", "This password is weak",
     "If this service is ever breached, attackers crack the weakest passwords first. A short or "
     "predictable one falls in minutes, and everything it protects goes with it.",
     "Generate a replacement here, change it on the site, then save it. Twenty random characters "
     "takes a few seconds and ends the problem."},
    {"reused", "This password is used on more than one account",
     "When one site is breached, attackers try the same email and password everywhere else. That "
     "is credential stuffing, and it is the single most common way accounts are taken over. Reuse "
     "turns one breach into several.",
     "Give each account its own generated password, starting with the ones that matter most — "
     "email first, since it can reset everything else."},
    {"stale", "This password has not changed in a long time",
     "Old passwords tend to predate a password manager, which means they were chosen by hand and "
     "are more likely to be reused or guessable. A password does not decay on its own — but the "
     "habits around an old one usually have.",
     "If it was chosen by hand, replace it with a generated one. If it was already generated and "
     "is unique, it is fine to leave alone."},
    {"missing_totp", "This account has no second factor stored here",
     "A second factor means a stolen password alone is not enough to get in. It is the single "
     "most effective protection against a breach of this service.",
     "Turn on two-factor authentication on the site, then add the setup key to this item so the "
     "codes appear alongside the password."},
}};

Outcome security_guidance(Context&, NoArgs&) {
  json::Array out;
  for (const auto& g : kGuidance) {
    out.push_back(
        json::Value::object({{"kind", g.kind}, {"what", g.what}, {"why", g.why}, {"how", g.how}}));
  }
  return json::Value(std::move(out));
}

}  // namespace

std::span<const Command> security_commands() {
  // Static storage is required, since the returned span refers to this array after the function
  // has ended.
  static constexpr std::array kCommands = {
      command<password_strength>("password_strength", Runs::main),
      command<security_report>("security_report", Runs::main),
      command<security_summary>("security_summary", Runs::main),
      command<security_reuse_groups>("security_reuse_groups", Runs::main),
      command<security_guidance>("security_guidance", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
