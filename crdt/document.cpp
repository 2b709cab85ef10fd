// A document value: making, loading, copying and saving one.
#include "crdt/document.h"

#include <sodium.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "crdt/document_chunk.h"
#include "crdt/internal/document_state.h"
#include "crdt/messages.h"
#include "crdt/internal/save_cache.h"
#include "base/fail.h"

namespace orvel::crdt {

namespace {

constexpr std::size_t kMaxActorSize = 82;

Result<void> check_actor(const ActorId& actor) {
  if (actor.empty() || actor.size() > kMaxActorSize) return fail(messages::kActorIdLength);
  return {};
}

ActorId random_actor() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  ActorId actor(16);
  randombytes_buf(actor.data(), actor.size());
  return actor;
}

}  // namespace

// Small public value helpers

std::string OpId::to_string() const {
  if (is_root()) return "_root";
  return std::to_string(counter) + "@" + to_hex(actor);
}

std::string_view Value::type_name() const {
  if (const auto* type = std::get_if<ObjType>(&content)) {
    switch (*type) {
      case ObjType::map:
        return "map";
      case ObjType::list:
        return "list";
      case ObjType::text:
        return "text";
    }
  }
  static constexpr std::string_view kNames[] = {"null",  "bool",    "uint",      "int",    "f64",
                                                "str",   "bytes",   "counter",   "timestamp", "unknown"};
  return kNames[std::get<ScalarValue>(content).index()];
}

// Document

Document::Document() : impl_(std::make_unique<Impl>()) { impl_->actor = random_actor(); }

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<Document> Document::with_actor(ActorId actor) {
  if (auto ok = check_actor(actor); !ok) return pass(ok);
  auto impl = std::make_unique<Impl>();
  impl->actor = std::move(actor);
  return Document(std::move(impl));
}

Result<Document> Document::load(std::span<const std::uint8_t> bytes) {
  auto impl = std::make_unique<Impl>();
  impl->actor = random_actor();
  if (auto done = impl->s.apply_chunks(bytes, true); !done) return pass(done);
  // The saved columns are made at the first save, not here: a document
  // that is only read never needs them, and they weigh about as much as its
  // saved bytes. From the first save on they are kept, so that each later
  // save rewrites only the objects its edits touched.
  impl->s.ops.index_positions();
  return Document(std::move(impl));
}

Document::Document(const Document& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Document& Document::operator=(const Document& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const ActorId& Document::actor() const { return impl_->actor; }

Result<void> Document::set_actor(ActorId actor) {
  if (auto ok = check_actor(actor); !ok) return ok;
  impl_->actor = std::move(actor);
  return {};
}

SavedBytes Document::save(bool compress) const {
  // An open transaction's ops belong to no change yet; a copy holds the
  // committed state alone.
  if (!impl_->pending.empty() || impl_->s.ops.recording()) return Document(*this).save(compress);
  auto& cached = compress ? impl_->saved_compressed : impl_->saved;
  if (!cached) cached = std::make_shared<const Bytes>(impl_->encode(compress));
  return SavedBytes(cached);
}

void Document::Impl::update_columns() const { columns = save_columns(s, columns.get()); }

Bytes Document::Impl::encode(bool compress) const {
  update_columns();
  std::vector<std::pair<ChangeHash, std::uint32_t>> sorted_heads;
  for (std::uint32_t h : s.heads) sorted_heads.emplace_back(s.changes[h].hash, h);
  std::sort(sorted_heads.begin(), sorted_heads.end());
  std::vector<ChangeHash> heads;
  std::vector<std::uint64_t> head_indexes;
  for (const auto& [hash, index] : sorted_heads) {
    heads.push_back(hash);
    head_indexes.push_back(index);
  }
  Bytes bytes = write_saved_document(*columns, heads, head_indexes, compress);
  for (const Queued& q : s.queue) bytes.insert(bytes.end(), q.chunk.begin(), q.chunk.end());
  return bytes;
}

Heads Document::heads() const {
  Heads out;
  for (std::uint32_t h : impl_->s.heads) out.push_back(impl_->s.changes[h].hash);
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t Document::change_count() const { return impl_->s.changes.size(); }
std::size_t Document::op_count() const { return impl_->s.ops.op_count(); }
std::size_t Document::actor_count() const { return impl_->s.ops.actors().size(); }

}  // namespace orvel::crdt
