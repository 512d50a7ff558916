/*
 * Turns values into one byte string and back. PayloadWriter only appends; PayloadReader moves a
 * cursor forward and refuses to read past the end. Each encode writes fixed-size fields as the
 * host holds them in memory, with counts and extents first as long long prefixes. A decode must
 * therefore call the overloads in the same order as the matching encode did.
 */
#include "tarnwick/base/ego/evaluation/payload.h"

#include <cstring>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

void PayloadWriter::put_raw(const void* data, std::size_t size) {
  bytes_.append(static_cast<const char*>(data), size);
}

void PayloadReader::get_raw(void* data, std::size_t size) {
  // The check subtracts instead of adding position_ + size, so a huge size cannot wrap around;
  // position_ never passes bytes_.size(), so the subtraction stays non-negative.
  if (bytes_.size() - position_ < size) throw RuntimeError("truncated broadcast payload");
  std::memcpy(data, bytes_.data() + position_, size);
  position_ += size;
}

namespace {

template <class T>
void put_plain(PayloadWriter& out, T value) {
  out.put_raw(&value, sizeof value);
}

template <class T>
void get_plain(PayloadReader& in, T& value) {
  in.get_raw(&value, sizeof value);
}

}  // namespace

// One byte, 1 or 0; decoding turns any nonzero byte into true.
void encode(PayloadWriter& out, bool value) { put_plain<unsigned char>(out, value ? 1 : 0); }
void encode(PayloadWriter& out, long long value) { put_plain(out, value); }
void encode(PayloadWriter& out, double value) { put_plain(out, value); }

void encode(PayloadWriter& out, const std::string& value) {
  // An 8-byte length goes first, so "ab" takes 8 + 2 = 10 bytes.
  put_plain<long long>(out, static_cast<long long>(value.size()));
  out.put_raw(value.data(), value.size());
}

void encode(PayloadWriter& out, const Eigen::VectorXd& value) {
  put_plain<long long>(out, value.size());
  out.put_raw(value.data(), sizeof(double) * value.size());
}

// The doubles follow in Eigen's storage order, so a 2x3 matrix takes 16 bytes of extents plus 48
// of values.
void encode(PayloadWriter& out, const Eigen::MatrixXd& value) {
  put_plain<long long>(out, value.rows());
  put_plain<long long>(out, value.cols());
  out.put_raw(value.data(), sizeof(double) * value.size());
}

// The values carry their own length prefix after the extents, and the decode reads them back in
// that order.
void encode(PayloadWriter& out, const NdArray& value) {
  put_plain<long long>(out, static_cast<long long>(value.shape.size()));
  for (Eigen::Index extent : value.shape) put_plain<long long>(out, extent);
  encode(out, value.values);
}

void decode(PayloadReader& in, bool& value) {
  unsigned char byte = 0;
  get_plain(in, byte);
  value = byte != 0;
}
void decode(PayloadReader& in, long long& value) { get_plain(in, value); }
void decode(PayloadReader& in, double& value) { get_plain(in, value); }

void decode(PayloadReader& in, std::string& value) {
  long long size = 0;
  get_plain(in, size);
  value.resize(static_cast<std::size_t>(size));
  in.get_raw(value.data(), value.size());
}

void decode(PayloadReader& in, Eigen::VectorXd& value) {
  long long size = 0;
  get_plain(in, size);
  value.resize(size);
  in.get_raw(value.data(), sizeof(double) * value.size());
}

void decode(PayloadReader& in, Eigen::MatrixXd& value) {
  long long rows = 0, cols = 0;
  get_plain(in, rows);
  get_plain(in, cols);
  value.resize(rows, cols);
  in.get_raw(value.data(), sizeof(double) * value.size());
}

void decode(PayloadReader& in, NdArray& value) {
  long long ndim = 0;
  get_plain(in, ndim);
  value.shape.resize(static_cast<std::size_t>(ndim));
  for (Eigen::Index& extent : value.shape) {
    long long read = 0;
    get_plain(in, read);
    extent = static_cast<Eigen::Index>(read);
  }
  decode(in, value.values);
}

}  // namespace tarnwick::ego
