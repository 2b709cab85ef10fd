/*
 * Finds unchecked boxes in Markdown notes and rewrites them as cancelled. `cancel` calls `find`,
 * which lets md4c report blocks and text to a `Builder`; the builder records them as an indexed
 * tree whose text nodes point back into the notes by byte offset. `visit` then walks that tree and
 * offers likely positions to `marker`, which makes the final decision on the characters
 * themselves. Offsets refer to the unchanged input, so the markers are sorted and deduplicated
 * before `cancel` splices the replacements in one pass.
 */
#include "tasks/internal/subtasks.h"

#include <md4c.h>

#include <algorithm>

#include "records/text.h"
#include "base/fail.h"

namespace orvel::cancel_subtasks {
namespace {

// The few node kinds the walk tells apart; everything else is `other`.
enum class Kind { root, quote, list, item, paragraph, other, text, inline_other };

// Nodes live in one vector and name their children by index, so neither
// building, walking nor freeing a deeply nested tree recurses.
struct Node {
  Kind kind = Kind::other;
  // Half-open, so a run of 5 bytes at offset 6 is stored as 6 and 11. Other nodes leave both at 0.
  std::size_t start = 0;  // text nodes: byte span in the notes
  std::size_t end = 0;
  bool implicit = false;  // a tight list item's paragraph, which md4c leaves unreported
  std::vector<std::size_t> children;
};

// Headings and code blocks fall to `other`, which `visit` does not descend into; that is how their
// text stays untouched.
Kind kind_of(MD_BLOCKTYPE type) {
  switch (type) {
    case MD_BLOCK_DOC: return Kind::root;
    case MD_BLOCK_QUOTE: return Kind::quote;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL: return Kind::list;
    case MD_BLOCK_LI: return Kind::item;
    case MD_BLOCK_P: return Kind::paragraph;
    default: return Kind::other;
  }
}

// Builds the block tree from the parser's callbacks. Inline content directly
// inside a list item belongs to an implicit paragraph, so tight and loose
// items read alike.
class Builder {
 public:
  // Keeps only a view, and `text` compares pointers against it, so the parser must be given this
  // same buffer and it must outlive the builder.
  explicit Builder(std::string_view notes) : notes_(notes) {}

  const std::vector<Node>& nodes() const { return nodes_; }

  // The document block arrives first and so becomes node 0, where `visit` starts. Returning 0
  // tells md4c to go on.
  int enter_block(MD_BLOCKTYPE type) {
    std::size_t node = add(kind_of(type));
    if (!stack_.empty()) nodes_[stack_.back()].children.push_back(node);
    stack_.push_back(node);
    return 0;
  }

  int leave_block() {
    stack_.pop_back();
    return 0;
  }

  // Only the outermost span leaves a placeholder; nested ones just raise the depth. The
  // placeholder matters when a list item opens with emphasis or a link: its first child is then
  // not text, and no marker is looked for.
  int enter_span() {
    if (spans_++ == 0) add_inline(Kind::inline_other, 0, 0);
    return 0;
  }

  int leave_span() {
    --spans_;
    return 0;
  }

  int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size) {
    // Text within a span is already represented by the placeholder.
    if (spans_ > 0) return 0;
    // Breaks are dropped because the text after them arrives as a run with its own offset.
    if (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR) return 0;
    const char* begin = notes_.data();
    // md4c can pass text that does not lie in the input, such as a replacement for a null
    // character. It has no offset in the notes, so it becomes a placeholder.
    if (text >= begin && text + size <= begin + notes_.size()) {
      auto start = static_cast<std::size_t>(text - begin);
      add_inline(Kind::text, start, start + size);
    } else {
      add_inline(Kind::inline_other, 0, 0);
    }
    return 0;
  }

 private:
  std::size_t add(Kind kind, std::size_t start = 0, std::size_t end = 0) {
    nodes_.push_back(Node{kind, start, end, false, {}});
    return nodes_.size() - 1;
  }

  void add_inline(Kind kind, std::size_t start, std::size_t end) {
    std::size_t parent = stack_.back();
    if (nodes_[parent].kind == Kind::item) {
      const auto& children = nodes_[parent].children;
      // A nested block ends the implicit paragraph, so text that follows it inside the item starts
      // a new one.
      if (children.empty() || !nodes_[children.back()].implicit) {
        // `add` may reallocate `nodes_` and leave the `children` reference dangling, so the lines
        // below index the parent again.
        std::size_t paragraph = add(Kind::paragraph);
        nodes_[paragraph].implicit = true;
        nodes_[parent].children.push_back(paragraph);
      }
      parent = nodes_[parent].children.back();
    }
    std::size_t node = add(kind, start, end);
    nodes_[parent].children.push_back(node);
  }

  std::string_view notes_;
  std::vector<Node> nodes_;
  std::vector<std::size_t> stack_;
  int spans_ = 0;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// A paragraph line counts when it starts at most three spaces after the
// line start or the last quote mark, with no tab in that indentation.
void paragraph_line(std::string_view notes, std::size_t from, std::size_t to, std::vector<Marker>& out) {
  // Quote marks are skipped along with blanks because a text run may start before them.
  std::size_t candidate = from;
  while (candidate < to && (blank(notes[candidate]) || notes[candidate] == '>')) ++candidate;
  if (candidate >= to) return;
  // Goes back to the real line start, since a run after a span begins in the middle of its line.
  // Any other character found in between means the box follows text.
  std::size_t line = candidate;
  while (line > 0 && notes[line - 1] != '\n' && notes[line - 1] != '\r') --line;
  std::string_view stretch = notes.substr(line, candidate - line);
  for (char c : stretch) {
    if (!blank(c) && c != '>') return;
  }
  // Only the indentation after the last quote mark counts: in "> [ ] a" the stretch is "> ", the
  // indentation one space, and the marker is tried at offset 2.
  std::size_t quote = stretch.rfind('>');
  std::string_view indent = quote == std::string_view::npos ? stretch : stretch.substr(quote + 1);
  if (indent.find('\t') != std::string_view::npos || indent.size() > 3) return;
  marker(notes, candidate, out);
}

// Collects the markers of the tree. The order of visits does not matter:
// the markers are sorted afterwards.
void visit(const std::vector<Node>& nodes, std::string_view notes, std::vector<Marker>& out) {
  if (nodes.empty()) return;
  // An explicit stack of node indices replaces recursion, so nesting depth costs heap and not call
  // stack.
  std::vector<std::size_t> pending{0};
  while (!pending.empty()) {
    const Node& node = nodes[pending.back()];
    pending.pop_back();
    switch (node.kind) {
      case Kind::root:
      case Kind::quote:
      case Kind::list:
        pending.insert(pending.end(), node.children.begin(), node.children.end());
        break;
      case Kind::item:
        if (!node.children.empty()) {
          const Node& first = nodes[node.children.front()];
          // An item counts only through the text that opens it, so an item starting with code, a
          // quote or a span gives no marker of its own.
          if (first.kind == Kind::paragraph && !first.children.empty() &&
              nodes[first.children.front()].kind == Kind::text) {
            marker(notes, nodes[first.children.front()].start, out);
          }
        }
        // The item's paragraphs are left out, so their later lines are not searched for boxes;
        // nested lists and quotes are still walked.
        for (std::size_t child : node.children) {
          if (nodes[child].kind != Kind::paragraph) pending.push_back(child);
        }
        break;
      case Kind::paragraph:
        for (std::size_t index : node.children) {
          const Node& child = nodes[index];
          if (child.kind != Kind::text) continue;
          std::size_t line = child.start;
          while (line < child.end) {
            std::size_t feed = notes.find('\n', line);
            // Stops just past the line feed or at the end of the run, so `line` moves forward on
            // each turn and the loop ends.
            std::size_t stop = feed == std::string_view::npos || feed >= child.end ? child.end : feed + 1;
            paragraph_line(notes, line, stop, out);
            line = stop;
          }
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

// A box needs white space or the end of the notes behind it: "[ ]" at the very end counts, while
// "[ ]x" and "[](url)" do not.
void marker(std::string_view notes, std::size_t offset, std::vector<Marker>& markers) {
  auto ends_marker = [&](std::size_t at) {
    if (at == notes.size()) return true;
    char c = notes[at];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  };
  // `substr` throws for an offset past the end; an offset equal to the size is allowed and finds
  // nothing.
  if (offset > notes.size()) return;
  std::string_view rest = notes.substr(offset);
  if (rest.starts_with("[ ]")) {
    if (ends_marker(offset + 3)) markers.push_back({offset, 3});
    return;
  }
  if (rest.starts_with("[]") && ends_marker(offset + 2)) markers.push_back({offset, 2});
}

Result<std::vector<Marker>> find(std::string_view notes) {
  std::vector<Marker> out;
  // Both marker forms start with a bracket, so notes without one skip the parser.
  if (notes.find('[') == std::string_view::npos) return out;
  Builder builder(notes);
  MD_PARSER parser{};
  parser.abi_version = 0;
  // Raw HTML is read as ordinary text.
  parser.flags = MD_FLAG_NOHTML;
  parser.enter_block = [](MD_BLOCKTYPE type, void*, void* self) {
    return static_cast<Builder*>(self)->enter_block(type);
  };
  parser.leave_block = [](MD_BLOCKTYPE, void*, void* self) { return static_cast<Builder*>(self)->leave_block(); };
  parser.enter_span = [](MD_SPANTYPE, void*, void* self) { return static_cast<Builder*>(self)->enter_span(); };
  parser.leave_span = [](MD_SPANTYPE, void*, void* self) { return static_cast<Builder*>(self)->leave_span(); };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    return static_cast<Builder*>(self)->text(type, text, size);
  };
  // The builder's callbacks return 0 throughout, so a nonzero code comes from the parser itself.
  int failed = md_parse(notes.data(), static_cast<MD_SIZE>(notes.size()), &parser, &builder);
  if (failed != 0) return std::unexpected(str_cat("Cannot read the task notes: the parser stopped with code ", failed, "."));
  visit(builder.nodes(), notes, out);
  // `cancel` relies on ascending, distinct offsets: with a repeated marker, `m.offset - copied`
  // would wrap below zero.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<std::optional<std::string>> cancel(std::string_view notes) {
  auto markers = find(notes);
  if (!markers) return pass(std::move(markers));
  // Nothing, rather than an equal copy, lets the caller leave the description unwritten. Notes
  // without a marker are not measured against the limit.
  if (markers->empty()) return std::nullopt;
  std::size_t grown = notes.size();
  // "[]" gains one byte and "[ ]" keeps its length: 8191 bytes with two "[]" would become 8193 and
  // be refused.
  for (const Marker& m : *markers) grown += m.length == 2 ? 1 : 0;
  if (grown > kMaxNotesBytes) return fail(kTooLong);
  std::string out;
  out.reserve(grown);
  std::size_t copied = 0;
  // In "- [ ] a\n- [] b" the markers are {2, 3} and {10, 2}; 14 bytes become the 15 of "- [-] a\n-
  // [-] b".
  for (const Marker& m : *markers) {
    out.append(notes.substr(copied, m.offset - copied));
    out.append("[-]");
    copied = m.offset + m.length;
  }
  out.append(notes.substr(copied));
  return out;
}

}  // namespace orvel::cancel_subtasks
