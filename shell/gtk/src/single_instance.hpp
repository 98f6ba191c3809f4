// One desktop program per session, the way GNOME applications are: the first
// start owns the application id on the session bus; a later start asks it to
// raise its window and ends. (The vault's instance lock still keeps out any
// other program that opens the vault.)
#pragma once

#include <gtk/gtk.h>

namespace wf::desktop {

class SingleInstance {
 public:
  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // After GTK is initialised. True when another start of the program already
  // runs: it has been asked to raise its window, and this start should end.
  // Without a session bus every start runs on its own.
  bool handed_to_running();

  // The window a later start raises; null while there is none.
  void set_window(GtkWindow* window);

 private:
  static void on_activate(GApplication*, gpointer self);

  GtkApplication* app_;
  bool registered_ = false;
  GtkWindow* window_ = nullptr;
};

}  // namespace wf::desktop
