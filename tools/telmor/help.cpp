// The help texts of the program and of each command.
#include <cstdio>
#include <string>

#include "command.h"

namespace telmor::cli {

// Builds the help texts as strings and prints nothing itself; the caller decides where they go.
// The program's text is a fixed head and tail around one line per entry of commands(), so a newly
// registered command shows up without a change here, while a new program option has to be added to
// the text by hand. A single command's text is put together from the synopsis, summary and details
// of its table entry, the same summary that the program's list shows.
std::string programHelp() {
  std::string text =
      "usage: telmor [OPTION...] COMMAND [ARG...] [';' COMMAND [ARG...]]...\n"
      "       telmor [OPTION...] --script FILE      (FILE - reads standard input)\n"
      "       telmor COMMAND --help,  telmor help [COMMAND]\n"
      "\n"
      "Loads the VISA component TELMOR32 by name, as a VISA host does, and runs its operations\n"
      "on a GPIB-VXI controller: by default on the built-in simulated mainframe (or the one\n"
      "that --description FILE describes), with --visa on whatever controller that VISA\n"
      "library reaches.\n"
      "\n"
      "The commands of one run share one session with the controller, and the simulated\n"
      "mainframe lives as long as the run.  Separate them with ';' as an argument of its own\n"
      "(quoted for the shell: ';' or \\;), or write one per line in a script, where ';' also\n"
      "separates and '#' starts a comment.  Every command is checked before the first runs.\n"
      "\n"
      "options (before the first command):\n"
      "  --description FILE  simulate the mainframe described in FILE (examples/mainframe.toml)\n"
      "  --visa LIBRARY      load this VISA library instead of the simulated mainframe\n"
      "  --module NAME       the component's name or path (default TELMOR32)\n"
      "  --interface NAME    the controller's GPIB interface (default: the description's; GPIB0)\n"
      "  --primary N         the controller's GPIB primary address (default: the description's; 9)\n"
      "  --secondary N       the controller's GPIB secondary address (default: none)\n"
      "  --trace             show the VISA calls on standard error (the stand-in's readable trace)\n"
      "  --script FILE       read the commands from FILE\n"
      "  --help              this text\n"
      "\n"
      "commands:\n";
  for (const Command& c : commands()) {
    // The indent, the padded name and the space take 17 characters, so with the line feed and the
    // terminating null a summary of up to 141 characters fits. A longer one is cut and loses its
    // line feed too, which would join it to the next command's line.
    char line[160];
    // The precision passed for %.*s bounds the summary by its size, so it need not end in a null.
    std::snprintf(line, sizeof line, "  %-14s %.*s\n", std::string(c.name).c_str(), static_cast<int>(c.summary.size()),
                  c.summary.data());
    text += line;
  }
  text +=
      "\n"
      "Numbers are decimal or 0x... hexadecimal.  Offsets, addresses, register values,\n"
      "manufacturer ids and model codes are shown in hexadecimal; logical addresses, slots and\n"
      "counts in decimal.  SPACE is a16, a24 or a32; WIDTH is 8 or 16 (bits).\n"
      "\n"
      "example:  telmor devices ';' in a16 16 0xC200 ';' alloc 0x100 ';' out a24 16 shared 0xBEEF\n"
      "\n"
      "exit status: 0 done; 1 an operation failed (an error status, a demo check, a file);\n"
      "2 wrong usage; 3 the component, the VISA library or the mainframe cannot be had.\n";
  return text;
}

// The full stop after the summary is added here, so summaries in the table are written without
// one. The details are appended as they stand and have to bring their own line feeds, the last one
// included.
std::string commandHelp(const Command& command) {
  std::string text = "usage: telmor ";
  text.append(command.synopsis).append("\n\n").append(command.summary).append(".\n");
  if (!command.details.empty()) text.append("\n").append(command.details);
  return text;
}

}  // namespace telmor::cli
