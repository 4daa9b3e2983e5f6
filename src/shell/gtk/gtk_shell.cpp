// Placeholder until the GTK backend lands.
#include "shell/gtk/gtk_shell.h"

#include <cstdio>

namespace quendle::shell::gtk {

int run(const app::AppContext&, Hooks, std::vector<std::string>) {
    std::fputs("quendle: the GTK shell is not built yet\n", stderr);
    return 1;
}

}  // namespace quendle::shell::gtk
