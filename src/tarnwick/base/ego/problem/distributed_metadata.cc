#include "tarnwick/base/ego/problem/distributed_metadata.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/problem/broadcast.h"
#include "tarnwick/base/ego/problem/errors.h"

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

// What this process lists: the names in each group, a joined variable's
// marked. Every process must list the same.
std::string listed_names(const std::vector<MetaGroup>& groups) {
  std::string text;
  for (const MetaGroup& group : groups) {
    text += std::string(group.kind) + "s:";
    for (const VariableMeta& meta : *group.metas) text += " '" + meta.name + (joined(meta) ? "' (distributed)" : "'");
    text += "\n";
  }
  return text;
}

// One part of a variable's declaration that every process must give alike:
// what it is called in messages, its exact content, and a short text of it.
struct DeclaredPart {
  std::string name;
  std::string exact;
  std::string text;
};

DeclaredPart text_part(std::string name, std::string text) { return {std::move(name), text, text}; }

DeclaredPart field_part(const char* name, const MetaField& field) {
  PayloadWriter exact;
  encode(exact, static_cast<long long>(field.state));
  encode(exact, static_cast<long long>(field.value.shape.size()));
  for (Eigen::Index extent : field.value.shape) encode(exact, static_cast<long long>(extent));
  encode(exact, field.value.values);
  std::string text = "None";
  if (field.state == MetaField::State::missing) {
    text = "absent";
  } else if (field.present() && field.value.ndim() == 0) {
    text = format_g(field.value.values(0), 12);
  } else if (field.present() && field.value.ndim() == 1 && field.value.size() <= 6) {
    text = "[";
    for (Eigen::Index i = 0; i < field.value.size(); ++i)
      text += (i ? ", " : "") + format_g(field.value.values(i), 12);
    text += "]";
  } else if (field.present()) {
    text = "an array of shape " + shape_text(field.value.shape);
  }
  return {name, exact.bytes(), text};
}

// What the construction reads of a variable's declaration, apart from the
// shares a distributed variable's processes declare for their own entries
// (joined instead). Every process must declare it alike: the processes would
// otherwise model the problem differently, read different values (a
// constraint linear on one process, not on another) and wait for each other.
std::vector<DeclaredPart> declared_parts(const VariableMeta& meta) {
  std::vector<DeclaredPart> parts{
      text_part("linear", meta.linear ? "True" : "False"),
      text_part("indices", meta.has_indices ? meta.indices_text : "None"),
      text_part("name", meta.aliased_output.empty() ? meta.name : meta.aliased_output)};
  if (meta.distributed) return parts;
  const std::optional<Eigen::Index> entries = meta.entry_count();
  parts.push_back(text_part("size", entries ? std::to_string(*entries) : "None"));
  for (const JoinedField& declared : kFields) parts.push_back(field_part(declared.name, meta.*declared.field));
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
      }
      declarations.push_back(std::move(parts));
    }
  }
  return declarations;
}

// Rank 0: refuses the first variable, in list order, that a process declares
// otherwise than process 0, naming the variable and what differs.
void refuse_different_declarations(const std::vector<MetaGroup>& groups, std::vector<PayloadReader>& readers) {
  std::vector<std::vector<std::vector<DeclaredPart>>> by_rank;
  for (PayloadReader& in : readers) by_rank.push_back(decode_declarations(in, groups));
  std::size_t position = 0;
  for (const MetaGroup& group : groups) {
    for (const VariableMeta& meta : *group.metas) {
      const std::vector<DeclaredPart>& own = by_rank.front()[position];
      for (std::size_t rank = 1; rank < by_rank.size(); ++rank) {
        const std::vector<DeclaredPart>& other = by_rank[rank][position];
        for (std::size_t k = 0; k < own.size() && k < other.size(); ++k) {
          if (own[k].exact == other[k].exact) continue;
          const std::string process = "process " + std::to_string(rank);
          const std::string other_text = other[k].text == own[k].text ? "other values" : other[k].text;
          throw ValueError(label(group, meta) + " is declared differently on " + process + " than on process 0 ('" +
                           own[k].name + "' " + own[k].text + " on process 0, " + other_text + " on " + process +
                           "): declare it alike on every process.");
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
  encode(out, listed_names(groups));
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
  const std::string names = listed_names(groups);
  for (std::size_t rank = 0; rank < readers.size(); ++rank) {
    std::string listed;
    decode(readers[rank], listed);
    if (listed != names)
      throw ValueError("The processes list different design variables, objectives or constraints; declare "
                       "them alike on every process.\nProcess 0 lists\n" + names + "Process " +
                       std::to_string(rank) + " lists\n" + listed);
  }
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
