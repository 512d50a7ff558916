#include "tarnwick/base/ego/problem/distributed_metadata.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/problem/broadcast.h"
#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/problem/scaling.h"

namespace tarnwick::ego {
namespace {

// The per-entry fields a process declares for its own entries, with the
// name a user declares them under and, for a scaler or an adder, the value
// of an entry whose process lists none (OpenMDAO lists none for a ref of 1,
// so one process may list a scaler where another lists none).
struct JoinedField {
  MetaField VariableMeta::*field;
  const char* name;
  std::optional<double> unscaled;
};
const std::array<JoinedField, 5> kFields = {{{&VariableMeta::lower, "lower", std::nullopt},
                                             {&VariableMeta::upper, "upper", std::nullopt},
                                             {&VariableMeta::equals, "equals", std::nullopt},
                                             {&VariableMeta::total_scaler, "scaler", 1.0},
                                             {&VariableMeta::total_adder, "adder", 0.0}}};

// A variable whose shares are joined. One declared with indices is left as
// it is: the problem parsing refuses it, naming the indices.
bool joined(const VariableMeta& meta) { return meta.distributed && !meta.has_indices; }

std::string label(const MetaGroup& group, const VariableMeta& meta) {
  return std::string(group.kind) + " '" + meta.name + "'";
}

// A field as it travels: its state and, for a value, its flat entries.
void encode(PayloadWriter& out, const MetaField& field) {
  encode(out, static_cast<long long>(field.state));
  encode(out, field.value.values);
}

void decode(PayloadReader& in, MetaField& field) {
  long long state = 0;
  Eigen::VectorXd values;
  decode(in, state);
  decode(in, values);
  const auto kind = static_cast<MetaField::State>(state);
  field = kind == MetaField::State::value ? MetaField::of(NdArray::vector(values)) : MetaField{kind, {}};
}

// What this process lists, group by group: each name, and whether its
// shares are joined. Every process must list the same, in the same order.
struct ListedName {
  std::string name;
  bool distributed = false;
  bool has_indices = false;
};
using Listing = std::vector<std::vector<ListedName>>;

Listing listing(const std::vector<MetaGroup>& groups) {
  Listing listed;
  for (const MetaGroup& group : groups) {
    std::vector<ListedName>& names = listed.emplace_back();
    for (const VariableMeta& meta : *group.metas) names.push_back({meta.name, meta.distributed, meta.has_indices});
  }
  return listed;
}

// Whether two processes' listings lead to the same reads: a distributed
// variable's indices decide whether its shares are joined, a serial
// variable's are compared with the rest of its declaration.
bool same_reads(const ListedName& a, const ListedName& b) {
  return a.name == b.name && a.distributed == b.distributed &&
         (!a.distributed || a.has_indices == b.has_indices);
}

bool same_listing(const std::vector<ListedName>& a, const std::vector<ListedName>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_reads);
}

void encode(PayloadWriter& out, const Listing& listed) {
  for (const std::vector<ListedName>& names : listed) {
    encode(out, static_cast<long long>(names.size()));
    for (const ListedName& item : names) {
      encode(out, item.name);
      encode(out, item.distributed);
      encode(out, item.has_indices);
    }
  }
}

Listing decode_listing(PayloadReader& in, std::size_t group_count) {
  Listing listed(group_count);
  for (std::vector<ListedName>& names : listed) {
    long long count = 0;
    decode(in, count);
    names.resize(static_cast<std::size_t>(count));
    for (ListedName& item : names) {
      decode(in, item.name);
      decode(in, item.distributed);
      decode(in, item.has_indices);
    }
  }
  return listed;
}

// "process 1", "processes 0 and 2", "processes 0, 2 to 5 and 7".
std::string processes_text(const std::vector<std::size_t>& ranks) {
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < ranks.size();) {
    std::size_t j = i;
    while (j + 1 < ranks.size() && ranks[j + 1] == ranks[j] + 1) ++j;
    if (j - i >= 2) {
      runs.push_back(std::to_string(ranks[i]) + " to " + std::to_string(ranks[j]));
    } else {
      for (std::size_t k = i; k <= j; ++k) runs.push_back(std::to_string(ranks[k]));
    }
    i = j + 1;
  }
  std::string text = ranks.size() == 1 ? "process " : "processes ";
  for (std::size_t k = 0; k < runs.size(); ++k)
    text += (k == 0 ? "" : k + 1 == runs.size() ? " and " : ", ") + runs[k];
  return text;
}

std::string lowercase_kind(const MetaGroup& group) {
  std::string kind = group.kind;
  if (!kind.empty()) kind[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(kind[0])));
  return kind;
}

std::string quoted_names(const std::vector<ListedName>& names) {
  std::string text;
  for (const ListedName& item : names) text += (text.empty() ? "'" : ", '") + item.name + "'";
  return text.empty() ? "none" : text;
}

// The ranks whose listing of one group holds an item for which has(item).
template <class Has>
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> split_ranks(const std::vector<Listing>& by_rank,
                                                                          std::size_t g, Has has) {
  std::pair<std::vector<std::size_t>, std::vector<std::size_t>> split;
  for (std::size_t rank = 0; rank < by_rank.size(); ++rank) {
    const std::vector<ListedName>& names = by_rank[rank][g];
    (std::any_of(names.begin(), names.end(), has) ? split.first : split.second).push_back(rank);
  }
  return split;
}

// What differs between the processes' listings, in the user's words: each
// name some processes list and others not, with the processes on either
// side; each variable distributed, or declared with indices, on some only;
// else the first group listed in another order.
std::vector<std::string> listing_differences(const std::vector<MetaGroup>& groups,
                                             const std::vector<Listing>& by_rank) {
  std::vector<std::string> differences;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::string kind = lowercase_kind(groups[g]);
    std::vector<std::string> names;  // every name any process lists, in order of first appearance
    for (const Listing& listed : by_rank)
      for (const ListedName& item : listed[g])
        if (std::find(names.begin(), names.end(), item.name) == names.end()) names.push_back(item.name);
    for (const std::string& name : names) {
      const auto [with, without] =
          split_ranks(by_rank, g, [&](const ListedName& item) { return item.name == name; });
      const std::string label = kind + " '" + name + "'";
      if (!without.empty()) {
        differences.push_back(label + " is declared on " + processes_text(with) + ", not on " +
                              processes_text(without));
        continue;
      }
      const auto distributed =
          split_ranks(by_rank, g, [&](const ListedName& item) { return item.name == name && item.distributed; });
      if (!distributed.first.empty() && !distributed.second.empty()) {
        differences.push_back(label + " is distributed on " + processes_text(distributed.first) + ", not on " +
                              processes_text(distributed.second));
        continue;
      }
      const auto indexed = split_ranks(by_rank, g, [&](const ListedName& item) {
        return item.name == name && item.distributed && item.has_indices;
      });
      if (!indexed.first.empty() && !indexed.second.empty())
        differences.push_back(label + " is declared with indices on " + processes_text(indexed.first) +
                              ", without on " + processes_text(indexed.second));
    }
  }
  if (!differences.empty()) return differences;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t rank = 1; rank < by_rank.size(); ++rank) {
      if (same_listing(by_rank[rank][g], by_rank[0][g])) continue;
      differences.push_back("the " + lowercase_kind(groups[g]) + "s are listed in another order on process " +
                            std::to_string(rank) + " (" + quoted_names(by_rank[rank][g]) + ") than on process 0 (" +
                            quoted_names(by_rank[0][g]) + ")");
      return differences;
    }
  }
  return differences;
}

// Rank 0: refuses listings that would lead the processes to other reads of
// the problem, naming every difference.
void refuse_different_listings(const std::vector<MetaGroup>& groups, std::vector<PayloadReader>& readers) {
  std::vector<Listing> by_rank;
  for (PayloadReader& in : readers) by_rank.push_back(decode_listing(in, groups.size()));
  bool alike = true;
  for (const Listing& listed : by_rank)
    for (std::size_t g = 0; g < groups.size(); ++g) alike = alike && same_listing(listed[g], by_rank.front()[g]);
  if (alike) return;
  std::string text;
  for (const std::string& difference : listing_differences(groups, by_rank))
    text += (text.empty() ? "" : "; ") + difference;
  if (text.empty()) text = "they differ";  // not met: some difference above is named
  throw ValueError("The processes list different design variables, objectives or constraints: " + text +
                   ". Declare them alike on every process.");
}

// One part of a variable's declaration that every process must give alike:
// what it is called in messages, its exact content, and a short text of it.
// A part that does not decide (the scaling as the user declared it) only
// names, in the user's terms, a difference found in a deciding part of its
// group (the scaling as OpenMDAO applies it).
struct DeclaredPart {
  std::string name;
  std::string exact;
  std::string text;
  bool decides = true;
  std::string group;  ///< empty: a group of its own
};

DeclaredPart make_part(std::string name, std::string exact, std::string text) {
  DeclaredPart part;
  part.name = std::move(name);
  part.exact = std::move(exact);
  part.text = std::move(text);
  return part;
}

DeclaredPart text_part(std::string name, const std::string& text) { return make_part(std::move(name), text, text); }

std::string field_text(const MetaField& field) {
  if (field.state == MetaField::State::missing) return "absent";
  if (!field.present()) return "None";
  if (field.value.ndim() == 0) return format_g(field.value.values(0), 12);
  if (field.value.ndim() == 1 && field.value.size() <= 6) {
    std::string text = "[";
    for (Eigen::Index i = 0; i < field.value.size(); ++i)
      text += (i ? ", " : "") + format_g(field.value.values(i), 12);
    return text + "]";
  }
  return "an array of shape " + shape_text(field.value.shape);
}

std::string field_exact(const MetaField& field) {
  PayloadWriter exact;
  encode(exact, static_cast<long long>(field.state));
  encode(exact, field.value);
  return exact.bytes();
}

DeclaredPart field_part(const char* name, const MetaField& field) {
  return make_part(name, field_exact(field), field_text(field));
}

// A part that names a difference of its group without deciding one.
DeclaredPart naming_part(DeclaredPart part, const char* group) {
  part.decides = false;
  part.group = group;
  return part;
}

// A bound as the user declared it: OpenMDAO stores (declared + adder) *
// scaler, with the declared scaling (a ref's included); a bound not given is
// stored unscaled as -1e30 or 1e30. Kept as stored where the scaling does not
// spread to its entries (refused later, with NumPy's error).
MetaField declared_bound(const MetaField& stored, const VariableMeta& meta) {
  if (!stored.present()) return stored;
  const NdArray scaler = meta.scaler.present() ? meta.scaler.value : NdArray::scalar(1.0);
  const NdArray adder = meta.adder.present() ? meta.adder.value : NdArray::scalar(0.0);
  const Eigen::Index n = std::max({stored.value.size(), scaler.size(), adder.size()});
  if (!broadcasts_to(stored.value, n) || !broadcasts_to(scaler, n) || !broadcasts_to(adder, n)) return stored;
  const Eigen::VectorXd declared =
      physical_bounds(broadcast_flat(stored.value, n), {broadcast_flat(scaler, n), broadcast_flat(adder, n)});
  if (stored.value.size() == n) return MetaField::of(NdArray{stored.value.shape, declared});
  return MetaField::of(NdArray::vector(declared));
}

// The scaler or adder the user declared: OpenMDAO lists the ones it derives
// from a ref or ref0 under the same keys.
MetaField declared_scaling(const MetaField& field, const VariableMeta& meta) {
  return meta.ref.present() || meta.ref0.present() ? MetaField::none_field() : field;
}

// What the construction reads of a variable's declaration, apart from the
// shares a distributed variable's processes declare for their own entries
// (joined instead). Every process must declare it alike: the processes would
// otherwise model the problem differently, read different values (a
// constraint linear on one process, not on another) and wait for each other.
// The scaling comes before the bounds: OpenMDAO stores the bounds scaled, so
// bounds declared alike differ where the scaling does.
std::vector<DeclaredPart> declared_parts(const VariableMeta& meta) {
  std::vector<DeclaredPart> parts{
      text_part("linear", meta.linear ? "True" : "False"),
      text_part("indices", meta.has_indices ? meta.indices_text : "None"),
      text_part("name", meta.aliased_output.empty() ? meta.name : meta.aliased_output)};
  if (meta.distributed) return parts;
  const std::optional<Eigen::Index> entries = meta.entry_count();
  parts.push_back(text_part("size", entries ? std::to_string(*entries) : "None"));
  parts.push_back(naming_part(field_part("ref", meta.ref), "scaling"));
  parts.push_back(naming_part(field_part("ref0", meta.ref0), "scaling"));
  parts.push_back(naming_part(field_part("scaler", declared_scaling(meta.scaler, meta)), "scaling"));
  parts.push_back(naming_part(field_part("adder", declared_scaling(meta.adder, meta)), "scaling"));
  parts.push_back(naming_part(text_part("units", meta.units ? "'" + *meta.units + "'" : "None"), "scaling"));
  DeclaredPart scaler = field_part("scaler", meta.total_scaler), adder = field_part("adder", meta.total_adder);
  scaler.group = adder.group = "scaling";
  parts.push_back(std::move(scaler));
  parts.push_back(std::move(adder));
  for (const JoinedField& bound : kFields) {
    if (bound.unscaled) continue;  // the scaler and the adder, above
    const MetaField& stored = meta.*bound.field;
    parts.push_back(make_part(bound.name, field_exact(stored), field_text(declared_bound(stored, meta))));
  }
  return parts;
}

void encode_declarations(PayloadWriter& out, const std::vector<MetaGroup>& groups) {
  for (const MetaGroup& group : groups) {
    for (const VariableMeta& meta : *group.metas) {
      const std::vector<DeclaredPart> parts = declared_parts(meta);
      encode(out, static_cast<long long>(parts.size()));
      for (const DeclaredPart& part : parts) {
        encode(out, part.name);
        encode(out, part.exact);
        encode(out, part.text);
        encode(out, part.decides);
        encode(out, part.group);
      }
    }
  }
}

std::vector<std::vector<DeclaredPart>> decode_declarations(PayloadReader& in, const std::vector<MetaGroup>& groups) {
  std::vector<std::vector<DeclaredPart>> declarations;
  for (const MetaGroup& group : groups) {
    for (std::size_t i = 0; i < group.metas->size(); ++i) {
      long long count = 0;
      decode(in, count);
      std::vector<DeclaredPart> parts(static_cast<std::size_t>(count));
      for (DeclaredPart& part : parts) {
        decode(in, part.name);
        decode(in, part.exact);
        decode(in, part.text);
        decode(in, part.decides);
        decode(in, part.group);
      }
      declarations.push_back(std::move(parts));
    }
  }
  return declarations;
}

// "'upper' 1 on process 0, 2 on process 1"
std::string difference_text(const DeclaredPart& own, const DeclaredPart& other, const std::string& process) {
  const std::string other_text = other.text == own.text ? "other values" : other.text;
  return "'" + own.name + "' " + own.text + " on process 0, " + other_text + " on " + process;
}

// Rank 0: refuses the first variable, in list order, that a process declares
// otherwise than process 0, naming the variable and what differs: the first
// deciding part that differs or, for a part of a group, every part of that
// group that names the difference as the user declared it.
void refuse_different_declarations(const std::vector<MetaGroup>& groups, std::vector<PayloadReader>& readers) {
  std::vector<std::vector<std::vector<DeclaredPart>>> by_rank;
  for (PayloadReader& in : readers) by_rank.push_back(decode_declarations(in, groups));
  std::size_t position = 0;
  for (const MetaGroup& group : groups) {
    for (const VariableMeta& meta : *group.metas) {
      const std::vector<DeclaredPart>& own = by_rank.front()[position];
      for (std::size_t rank = 1; rank < by_rank.size(); ++rank) {
        const std::vector<DeclaredPart>& other = by_rank[rank][position];
        const std::string process = "process " + std::to_string(rank);
        for (std::size_t k = 0; k < own.size() && k < other.size(); ++k) {
          if (!own[k].decides || own[k].exact == other[k].exact) continue;
          std::string named;
          for (std::size_t j = 0; !own[k].group.empty() && j < own.size() && j < other.size(); ++j)
            if (!own[j].decides && own[j].group == own[k].group && own[j].exact != other[j].exact)
              named += (named.empty() ? "" : "; ") + difference_text(own[j], other[j], process);
          if (named.empty()) named = difference_text(own[k], other[k], process);
          throw ValueError(label(group, meta) + " is declared differently on " + process + " than on process 0 (" +
                           named + "): declare it alike on every process.");
        }
      }
      ++position;
    }
  }
}

// This process's list of names and its declarations, then its shares of
// every joined variable, in list order: its entry count, then each field
// spread to that count.
std::string local_shares(const std::vector<MetaGroup>& groups, int rank) {
  PayloadWriter out;
  encode(out, listing(groups));
  encode_declarations(out, groups);
  for (const MetaGroup& group : groups) {
    for (const VariableMeta& meta : *group.metas) {
      if (!joined(meta)) continue;
      if (!meta.size || !meta.global_size)
        throw ValueError(label(group, meta) + " is distributed but OpenMDAO lists no entry counts for it.");
      const Eigen::Index held = *meta.size;
      encode(out, static_cast<long long>(held));
      for (const JoinedField& declared : kFields) {
        const MetaField& field = meta.*declared.field;
        MetaField share{field.state, {}};
        if (field.present()) {
          if (!broadcasts_to(field.value, held))
            throw ValueError(label(group, meta) + " is declared on process " + std::to_string(rank) + " with '" +
                             declared.name + "' of shape " + shape_text(field.value.shape) +
                             ", but that process holds " + std::to_string(held) + " of its " +
                             std::to_string(*meta.global_size) +
                             " entries: give each process one value, or one per entry it holds.");
          share = MetaField::of(NdArray::vector(broadcast_flat(field.value, held)));
        }
        encode(out, share);
      }
    }
  }
  return out.bytes();
}

// One process's message to rank 0: 'S' and its shares, or 'E' and the text
// of the error it met reading them.
std::string local_message(const std::vector<MetaGroup>& groups, int rank) {
  // Marked in place, not by a + chain or an append: GCC 12 warns falsely on
  // those (-Wrestrict).
  std::string message;
  try {
    message = local_shares(groups, rank);
    message.insert(message.begin(), 'S');
  } catch (const std::exception& error) {
    message = error.what();
    message.insert(message.begin(), 'E');
  }
  return message;
}

// One field of one process's share as rank 0 holds it: for a value, one
// entry per entry that process holds.
struct HeldShare {
  Eigen::Index held;
  MetaField share;
};

// The whole variable's field from the shares of the processes that hold
// entries, in process order. Where some list a value and others none, those
// others' entries take the field's unscaled value, or, for a bound, the
// variable is refused: one process's entries would have it, another's not.
MetaField joined_field(const std::vector<HeldShare>& shares, const JoinedField& declared, const std::string& what) {
  const bool any_value =
      std::any_of(shares.begin(), shares.end(), [](const HeldShare& held) { return held.share.present(); });
  if (!any_value) return MetaField{shares.front().share.state, {}};
  Eigen::Index total = 0;
  for (const HeldShare& held : shares) total += held.held;
  Eigen::VectorXd values(total);
  Eigen::Index at = 0;
  for (const HeldShare& held : shares) {
    if (held.share.present()) {
      values.segment(at, held.held) = held.share.value.values;
    } else if (declared.unscaled) {
      values.segment(at, held.held).setConstant(*declared.unscaled);
    } else {
      throw ValueError(what + " is declared with '" + declared.name + "' on some of the processes that hold its "
                       "entries and without it on others: declare it alike on every process.");
    }
    at += held.held;
  }
  return MetaField::of(NdArray::vector(values));
}

// Rank 0: every joined variable's whole fields, in list order, encoded; for
// a variable no process holds an entry of, nothing (it stays as listed).
std::string joined_fields(const std::vector<MetaGroup>& groups, const std::vector<std::string>& messages) {
  std::vector<PayloadReader> readers;
  for (const std::string& message : messages) {
    if (!message.empty() && message[0] == 'E') throw ValueError(message.substr(1));
    readers.emplace_back(message.substr(1));
  }
  // A process that lists other variables would make other reads of the
  // problem than the rest: refused before any is made.
  refuse_different_listings(groups, readers);
  refuse_different_declarations(groups, readers);
  PayloadWriter out;
  for (const MetaGroup& group : groups) {
    for (const VariableMeta& meta : *group.metas) {
      if (!joined(meta)) continue;
      std::vector<std::vector<HeldShare>> fields(kFields.size());
      Eigen::Index held = 0;
      for (PayloadReader& in : readers) {
        long long count = 0;
        decode(in, count);
        held += count;
        for (auto& shares : fields) {
          HeldShare share{count, {}};
          decode(in, share.share);
          if (count > 0) shares.push_back(std::move(share));
        }
      }
      if (held != *meta.global_size)
        throw ValueError(label(group, meta) + " has " + std::to_string(*meta.global_size) +
                         " entries, but its processes hold " + std::to_string(held) + " of them.");
      encode(out, held > 0);
      if (held == 0) continue;
      for (std::size_t f = 0; f < kFields.size(); ++f)
        encode(out, joined_field(fields[f], kFields[f], label(group, meta)));
    }
  }
  return out.bytes();
}

void apply_joined_fields(const std::vector<MetaGroup>& groups, const std::string& bytes) {
  PayloadReader in(bytes);
  for (const MetaGroup& group : groups) {
    for (VariableMeta& meta : *group.metas) {
      if (!joined(meta)) continue;
      bool any_entry = false;
      decode(in, any_entry);
      if (!any_entry) continue;
      for (const JoinedField& declared : kFields) decode(in, meta.*declared.field);
      meta.size = meta.global_size;
    }
  }
}

}  // namespace

void join_distributed_metadata(const std::vector<MetaGroup>& groups, DecisionChannel& decisions) {
  Communicator& comm = decisions.comm();
  const std::vector<std::string> messages = comm.gather(local_message(groups, comm.rank()));
  const std::string fields = decisions.broadcast<std::string>([&] { return joined_fields(groups, messages); });
  apply_joined_fields(groups, fields);
}

}  // namespace tarnwick::ego
