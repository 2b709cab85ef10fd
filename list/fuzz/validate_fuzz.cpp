// Builds list documents from the fuzzer's bytes, key by key and device by
// device, from a vocabulary of the schema's keys and values, then runs
// validation and every task reader over them: each must answer with a value
// or a sentence. Bytes rarely survive the loader's checksum, so this reaches
// the readers far more often than feeding raw documents.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crdt/document.h"
#include "list/document_meta.h"
#include "list/document_tasks.h"
#include "list/document_validate.h"

namespace {

using namespace orvel;

// An index is drawn evenly from the seven entries, so the three empty ones give a name without a
// prefix three times in seven. "r07/" adds an occurrence number with a leading zero.
constexpr std::array<const char*, 7> kPrefixes = {"", "", "", "r1/", "r2/", "r3/", "r07/"};
// Plain fields, history families and draft fields are mixed, so one object can hold keys of
// different kinds side by side. The c:, d: and x: keys share 86400 with due times in kTexts, and
// "d:100" matches the due time of another record there.
constexpr std::array<const char*, 26> kNames = {
    "title", "description", "schedule", "created_at", "pinned", "status", "advanced", "advancement",
    "transferred", "notification_epoch", "legacy_schedule", "c:86400", "d:86400", "x:86400", "d:100",
    "deleted:t", "moved:t", "restored:deleted:t", "restored:moved:t", "draft:title", "draft:due",
    "draft:repeat", "draft:alarm", "draft:manualDue", "published", "discarded"};
constexpr std::array<const char*, 14> kTexts = {
    "{\"due_at\":86400,\"timezone\":\"UTC\",\"repeat\":\"daily\",\"anchor_due\":86400,\"sequence_base\":0,\"alarm\":\"on\"}",
    "{\"status\":\"open\",\"at\":null,\"order\":null}",
    "{\"status\":\"cancelled\",\"at\":5,\"order\":null}",
    "{\"status\":\"completed\",\"at\":9,\"order\":3}",
    "{\"due_at\":null,\"repeat\":\"none\",\"periods\":0,\"completed_at\":100,\"cancelled\":false}",
    "{\"due_at\":172800,\"repeat\":\"daily\",\"periods\":1,\"completed_at\":100,\"cancelled\":false}",
    "{\"sequence\":5,\"at\":100}",
    "{\"sequence\":4294967295,\"at\":7258118399}",
    "{\"due_at\":100,\"timezone\":\"UTC\",\"repeat\":\"none\",\"anchor_due\":100,\"sequence_base\":0,\"alarm\":\"off\"}",
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "2030-01-01T10:00",
    "on",
    "daily",
    "Title"};

// The value is drawn without regard to the key, so a flag field may receive a counter or a
// record's text. Case 4 keeps integers within 0 to 200000, which takes in times such as 86400 and
// 172800, while case 3 spans the whole signed range.
crdt::ScalarValue value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 8)) {
    case 0: return std::string(kTexts[in.ConsumeIntegralInRange<std::size_t>(0, kTexts.size() - 1)]);
    case 1: return in.ConsumeRandomLengthString(64);
    case 2: return in.ConsumeBool();
    case 3: return in.ConsumeIntegral<std::int64_t>();
    case 4: return static_cast<std::int64_t>(in.ConsumeIntegralInRange<std::int64_t>(0, 200000));
    case 5: return in.ConsumeIntegral<std::uint64_t>();
    case 6: return in.ConsumeFloatingPoint<double>();
    case 7: return crdt::Counter{in.ConsumeIntegral<std::int64_t>()};
    default: return crdt::Null{};
  }
}

// About one key in sixteen is a random string of at most 16 bytes; the rest join a prefix and a
// name, such as "r2/" and "c:86400" into "r2/c:86400". Once the input is used up each draw gives
// its lowest value, which leads to an empty key.
std::string key(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeRandomLengthString(16);
  std::string k = kPrefixes[in.ConsumeIntegralInRange<std::size_t>(0, kPrefixes.size() - 1)];
  return k + kNames[in.ConsumeIntegralInRange<std::size_t>(0, kNames.size() - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  crdt::Document doc = crdt::Document::with_actor({1}).value();
  {
    auto tx = doc.transaction();
    if (in.ConsumeBool()) (void)tx.put(crdt::kRoot, "_list:id", std::string("7d0c4f8e-2b1a-4c3d-9e8f-0a1b2c3d4e5f"));
    std::vector<crdt::ObjId> objects;
    // Both maps exist before any device forks, so all devices write into the same two objects.
    for (const char* id : {"a", "b"}) objects.push_back(tx.put_object(crdt::kRoot, id, crdt::ObjType::map).value());
    tx.commit();
    // Devices count up from 2 because the base document already writes as actor 1.
    std::uint8_t actor = 2;
    while (in.remaining_bytes() > 0) {
      // Each round is one device's change, forked from the current state
      // and merged back, so keys can end up with concurrent values.
      crdt::Document device = doc;
      (void)device.set_actor({actor++});
      auto change = device.transaction();
      // A round makes one to six puts but stops early when the input runs out.
      for (int n = in.ConsumeIntegralInRange<int>(1, 6); n > 0 && in.remaining_bytes() > 0; --n) {
        const crdt::ObjId& obj = objects[in.ConsumeBool() ? 1 : 0];
        (void)change.put(obj, key(in), value(in));
      }
      change.commit();
      // One draw in eight adds a change that carries a task order in its message. A used-up input
      // draws 0, so the round that drains it adds one too.
      if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        std::string body = "[\"a\"]";
        device.empty_change("orvel:task-order:v1:e:" + std::to_string(in.ConsumeIntegralInRange<int>(0, 9)) + "\n" +
                            body);
      }
      (void)doc.merge(device);
    }
  }
  (void)document::validate(doc);
  (void)document::metadata(doc);
  if (auto tasks = document::task_objects(doc)) {
    for (const auto& t : *tasks) {
      (void)document::read_task(doc, t.id, t.location);
      (void)document::blocked(doc, t.location);
      (void)document::deleted(doc, t.location);
      (void)document::active_deletion_kinds(doc, t.location);
      (void)document::next_sequence(doc, t.location, 0);
      (void)document::require_successor(doc, t.location);
    }
  }
  return 0;
}
