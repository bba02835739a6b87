// SCPI header matching.
#include "sim/scpi_match.h"

#include <cctype>
#include <vector>

namespace telmor::sim {
namespace {

// Decides whether a received header fits a pattern, whether two patterns could accept the same
// header, and whether a pattern is well formed. Both sides are cut into nodes plus a query flag,
// and nodes are then compared pairwise, the pattern's capitals giving the short form. The nodes
// are views into the caller's text, so that text must outlive the Header.
struct Header {
  std::vector<std::string_view> nodes;
  bool query = false;
};

// ":VOLT:RANG?" gives the nodes VOLT and RANG with query set. Text without a colon, even empty
// text, still gives one node.
Header split(std::string_view text) {
  Header h;
  if (!text.empty() && text.front() == ':') text.remove_prefix(1);
  if (!text.empty() && text.back() == '?') {
    h.query = true;
    text.remove_suffix(1);
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    h.nodes.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return h;
}

std::string upper(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

// The long form in capitals, and the short form: the capitals, digits and '*' of the
// pattern node; a node without small letters has one form.
struct Forms {
  std::string longForm;
  std::string shortForm;
};

Forms forms(std::string_view node) {
  Forms f;
  f.longForm = upper(node);
  for (char c : node) {
    if (std::islower(static_cast<unsigned char>(c)) == 0) f.shortForm.push_back(c);
  }
  // A node all in small letters has no capitals to keep; its short form would be empty and match
  // an empty node.
  if (f.shortForm.empty()) f.shortForm = f.longForm;
  return f;
}

bool nodeMatches(std::string_view pattern, std::string_view node) {
  const Forms f = forms(pattern);
  const std::string given = upper(node);
  // No spelling in between counts: for VOLTage, "volt" and "voltage" match but "volta" does not.
  return given == f.longForm || given == f.shortForm;
}

}  // namespace

bool headerMatches(std::string_view pattern, std::string_view header) {
  const Header p = split(pattern);
  const Header h = split(header);
  if (p.query != h.query || p.nodes.size() != h.nodes.size()) return false;
  for (std::size_t i = 0; i < p.nodes.size(); ++i) {
    if (!nodeMatches(p.nodes[i], h.nodes[i])) return false;
  }
  return true;
}

bool patternsOverlap(std::string_view a, std::string_view b) {
  const Header x = split(a);
  const Header y = split(b);
  if (x.query != y.query || x.nodes.size() != y.nodes.size()) return false;
  for (std::size_t i = 0; i < x.nodes.size(); ++i) {
    const Forms f = forms(x.nodes[i]);
    const Forms g = forms(y.nodes[i]);
    // Nodes are disjoint only when none of the four pairings of forms agree, and one disjoint node
    // separates the patterns.
    if (f.longForm != g.longForm && f.longForm != g.shortForm && f.shortForm != g.longForm &&
        f.shortForm != g.shortForm)
      return false;
  }
  return true;
}

std::string patternProblem(std::string_view pattern) {
  if (pattern.empty()) return "is empty";
  std::string_view body = pattern;
  if (body.front() == ':') body.remove_prefix(1);
  if (!body.empty() && body.back() == '?') body.remove_suffix(1);
  if (body.empty()) return "has no header";
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // A colon needs a character on both sides and no colon before it, so split() yields no empty
    // node.
    const bool fine = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || (c == '*' && i == 0) ||
                      (c == ':' && i > 0 && i + 1 < body.size() && body[i - 1] != ':');
    if (!fine) return "has '" + std::string(1, c) + "', which a header cannot hold";
  }
  return {};
}

}  // namespace telmor::sim
