/*
 * Computes digests with OpenSSL and turns bytes into hex or Base64 and back. The in-memory digests
 * share one helper and differ in the algorithm they hand it, while the file digest feeds OpenSSL
 * block by block: init, updates, final. Digests come back as raw bytes, zero bytes included, so a
 * caller that wants text passes them on to toHex or base64Encode. No state is kept between calls.
 */
#include "common/Digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fb {
namespace {

// OpenSSL sets len to the algorithm's size (16 for MD5, 32 for SHA-256). The string is built with
// that length, so a zero byte inside the digest does not end it.
std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
    throw std::runtime_error("Falha ao calcular o resumo criptográfico");
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::string md5Raw(std::string_view data) { return digest(EVP_md5(), data); }
std::string sha1Raw(std::string_view data) { return digest(EVP_sha1(), data); }
std::string sha256Raw(std::string_view data) { return digest(EVP_sha256(), data); }
std::string sha512Raw(std::string_view data) { return digest(EVP_sha512(), data); }

std::string sha256FileRaw(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Não foi possível ler o arquivo " + file.string());
  // The deleter frees the context on every way out, the throws below included.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("Falha ao calcular o resumo criptográfico");
  std::vector<char> buf(64 * 1024);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last block is usually short and sets the stream's fail state, yet its bytes count:
    // gcount is hashed before the loop tests the stream again.
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount())) != 1)
      throw std::runtime_error("Falha ao calcular o resumo criptográfico");
  }
  // The loop also ends on a read error. Without this test the digest of a partly read file would
  // be returned as if whole.
  if (in.bad()) throw std::runtime_error("Não foi possível ler o arquivo " + file.string());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) throw std::runtime_error("Falha ao calcular o resumo criptográfico");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string toHex(std::string_view bytes, bool upperCase) {
  const char* d = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that c >> 4 stays within 0..15; a negative char would index before the table.
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four letters for each group of three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  // One byte left gives two letters and "==", two give three letters and "=": "M" (0x4D) becomes
  // "TQ==".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Each letter adds six bits to buf and a byte leaves as soon as eight are waiting. Bits left at
// the end are dropped, so "TQ" and "TQ==" both give "M".
std::string base64Decode(std::string_view text) {
  std::string out;
  unsigned buf = 0;
  int bits = 0, pad = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') { ++pad; continue; }
    else if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    else throw std::invalid_argument("Texto Base64 inválido");
    // Padding may only end the text: a letter after "=" is refused.
    if (pad) throw std::invalid_argument("Texto Base64 inválido");
    // Old bits fall off the top of buf harmlessly, since at most the lowest 12 are still waiting
    // to be read.
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xFF));
    }
  }
  if (pad > 2) throw std::invalid_argument("Texto Base64 inválido");
  return out;
}

}  // namespace fb
