/*
 * Loads an htpasswd-style file into a map from user to hash and checks Basic credentials against
 * it. Load is strict: the first bad line fails the whole file, so hashes outside the accepted
 * schemes and costs never reach Verify. It also prepares a decoy hash, which Verify uses for
 * unknown users so that they cost about as much time as real ones. The hashing itself, the random
 * bytes and the making of salts come from the Detail functions.
 */
#include "service/ProxyUsers.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/base/Text.h"
#include "service/ProxyUsersDetail.h"

namespace RateService {
namespace {

// Beyond these a single check takes seconds: a users file that asks for
// them would make every request a lever against the service.
constexpr unsigned long MaxShaRounds = 1000000;
constexpr int MaxBcryptCost = 17;  // as htpasswd -C allows
// The rounds SHA crypt uses when the hash has no rounds= field.
constexpr unsigned long DefaultShaRounds = 5000;

// Gathers the differences of all bytes instead of stopping at the first, so the time does not tell
// how much of a hash matched. Strings of unequal length compare as different, whatever their
// common part holds.
bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const std::size_t length = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < length; ++i) difference |= (unsigned char)(a[i] ^ b[i]);
  return difference == 0;
}

// Crypt's own alphabet, with '.' and '/' and no '+' or '='. Empty text passes, so callers check
// lengths themselves.
bool IsCryptBase64(std::string_view text) {
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/'))
      return false;
  return true;
}

// What sets a hash's cost: its scheme's prefix and its cost or rounds.
struct THashSetting {
  std::string Prefix;  // "$2y$", "$5$", ...
  unsigned long Count = 0;
  // Lets Load use settings as map keys and count the users of each.
  bool operator<(const THashSetting& other) const {
    return Prefix != other.Prefix ? Prefix < other.Prefix : Count < other.Count;
  }
};

// The setting of a hash crypt_r checks, or why it is not one.
TResult<THashSetting> ReadHash(const std::string& hash) {
  if (Text::StartsWith(hash, "$apr1$"))
    return Failure("is htpasswd's default MD5 ($apr1$), which is not taken: make it again with htpasswd -B");
  const bool bcrypt = Text::StartsWith(hash, "$2y$") || Text::StartsWith(hash, "$2b$") || Text::StartsWith(hash, "$2a$");
  if (bcrypt) {
    // $2y$NN$ and 53 characters: 22 of salt, 31 of hash.
    const bool digits = hash.size() > 6 && hash[4] >= '0' && hash[4] <= '9' && hash[5] >= '0' && hash[5] <= '9';
    // The test for digits comes first and fails on short strings, so the later indexes stay inside
    // the hash. The 60 characters are 7 of prefix and cost and 53 of salt and hash.
    if (!digits || hash.size() != 60 || hash[6] != '$' || !IsCryptBase64(std::string_view(hash).substr(7)))
      return Failure("is not a well-formed bcrypt hash");
    // "$2y$05$" gives 0 * 10 + 5, cost 5.
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > MaxBcryptCost)
      return Failure("has bcrypt cost " + std::to_string(cost) + ": from 4 to " + std::to_string(MaxBcryptCost) +
                     " are taken");
    return THashSetting{hash.substr(0, 4), (unsigned long)cost};
  }
  const bool sha256 = Text::StartsWith(hash, "$5$"), sha512 = Text::StartsWith(hash, "$6$");
  if (!sha256 && !sha512) return Failure("is not a bcrypt, SHA-256 or SHA-512 crypt hash (htpasswd -B, -2 or -5)");
  std::string_view rest = std::string_view(hash).substr(3);
  unsigned long rounds = DefaultShaRounds;
  if (Text::StartsWith(rest, "rounds=")) {
    rest.remove_prefix(7);
    const std::size_t end = rest.find('$');
    const std::string_view number = rest.substr(0, end);
    // At most nine digits keeps stoul from overflowing even a 32-bit unsigned long; larger counts
    // that still fit are turned down by the next test.
    if (end == std::string_view::npos || number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
      return Failure("is not a well-formed SHA crypt hash");
    rounds = std::stoul(std::string(number));
    if (rounds > MaxShaRounds)
      return Failure("asks for " + std::to_string(rounds) + " rounds: at most " + std::to_string(MaxShaRounds) +
                     " are taken");
    rest.remove_prefix(end + 1);
  }
  // SALT$HASH: a salt of at most 16 characters, a hash of 43 (SHA-256) or 86.
  const std::size_t dollar = rest.find('$');
  const std::size_t hashLength = sha256 ? 43 : 86;
  // The salt may be empty but not the hash, whose length must be exact. For SHA-256 with an
  // 8-character salt, dollar is 8 and rest must have 8 + 1 + 43 = 52 characters.
  if (dollar == std::string_view::npos || dollar > 16 || !IsCryptBase64(rest.substr(0, dollar)) ||
      rest.size() - dollar - 1 != hashLength || !IsCryptBase64(rest.substr(dollar + 1)))
    return Failure("is not a well-formed SHA crypt hash");
  return THashSetting{hash.substr(0, 3), rounds};
}

// A hash of setting for a password nobody knows; empty when none can be made.
std::string DecoyHash(const THashSetting& setting) {
  unsigned char secret[18];
  // Without random bytes there is no decoy; the empty string tells Load to fall back on a real
  // hash.
  if (!Detail::RandomBytes(secret, sizeof secret)) return {};
  std::string password;
  for (const unsigned char byte : secret) password += Text::LowerHexDigit(byte);
  // The character after the first '$' tells bcrypt ('2') from SHA crypt. Bcrypt passes its cost in
  // every case; SHA crypt at the default 5000 rounds passes 0 instead.
  const unsigned long count = setting.Prefix[1] == '2' || setting.Count != DefaultShaRounds ? setting.Count : 0;
  const std::string salt = Detail::NewSetting(setting.Prefix, count);
  return salt.empty() ? std::string() : Detail::CryptHash(password, salt);
}

TUsersFileError UsersFileError(std::string message, bool notReadable = false) {
  TUsersFileError error;
  error.Message = std::move(message);
  error.NotReadable = notReadable;
  return error;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Strict decoding: the length must be a multiple of 4 and blanks or line breaks fail. Empty text
// decodes to an empty string, not to a failure.
std::optional<std::string> DecodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the last group, and once it has begun
      // nothing but '=' may follow: "TWE=" is taken, "TW=E" is not.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++padding;
      } else if (padding > 0 || (v[k] = value(c)) < 0) {
        return std::nullopt;
      }
    }
    // Four 6-bit values make 24 bits, or three bytes, less one for each '='. "TWE=" has the values
    // 19, 22, 4 and 0, which make 0x4D6100; with one padding the first two bytes are kept, "Ma".
    const unsigned triple = (unsigned)v[0] << 18 | (unsigned)v[1] << 12 | (unsigned)v[2] << 6 | (unsigned)v[3];
    bytes += (char)(triple >> 16);
    if (padding < 2) bytes += (char)(triple >> 8 & 0xFF);
    if (padding < 1) bytes += (char)(triple & 0xFF);
  }
  return bytes;
}

std::optional<TBasicCredentials> ReadBasicCredentials(std::string_view authorization) {
  const std::string_view value = Text::Trim(authorization);
  if (!Text::StartsWithNoCase(value, "Basic ")) return std::nullopt;
  const std::optional<std::string> decoded = DecodeBase64(std::string(Text::Trim(value.substr(6))));
  if (!decoded) return std::nullopt;
  // The first colon divides the two, so a password may contain colons and a user name cannot:
  // "ann:a:b" is user "ann" with password "a:b".
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return TBasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

// Errors in opening or reading the file are marked NotReadable, unlike errors in its content.
// Blanks after a hash are the one flaw that only gives a warning.
TResult<TProxyUsers, TUsersFileError> TProxyUsers::Load(const std::string& path) {
  if (const TResult<void> can = Detail::CanCheckHashes(); !can) return UsersFileError(path + ": " + can.Message());
  std::ifstream file(path, std::ios::binary);
  if (!file) return UsersFileError("cannot read " + path + ": " + std::strerror(errno), true);
  TProxyUsers users;
  std::map<std::string, int> lineOf;  // by user
  struct TUse {
    std::size_t Users = 0;
    std::string Hash;  // the first user's
  };
  std::map<THashSetting, TUse> settings;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // Files with Windows line ends leave a '\r' that would otherwise count as part of the hash and
    // make its length wrong.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a truly empty line or one with '#' in its first column is skipped; a line of blanks
    // goes on and fails for want of a colon.
    if (line.empty() || line[0] == '#') continue;
    if (line.find('\0') != std::string::npos) return UsersFileError(where + "a NUL byte");
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return UsersFileError(where + "not user:hash");
    const std::string user = line.substr(0, colon);
    std::string hash = line.substr(colon + 1);
    if (user.empty()) return UsersFileError(where + "no user name before the colon");
    if (IsBlank(user.front()) || IsBlank(user.back()))
      return UsersFileError(where + "the user name '" + user + "' has blanks around it");
    std::size_t kept = hash.size();
    while (kept > 0 && IsBlank(hash[kept - 1])) --kept;
    if (kept != hash.size()) {
      users.m_warnings.push_back(where + "blanks after " + user + "'s hash, dropped");
      hash.resize(kept);
    }
    const TResult<THashSetting> setting = ReadHash(hash);
    if (!setting) return UsersFileError(where + user + "'s hash " + setting.Message());
    if (const auto earlier = lineOf.find(user); earlier != lineOf.end())
      return UsersFileError(where + user + " is listed twice (also on line " + std::to_string(earlier->second) + ")");
    lineOf[user] = number;
    TUse& use = settings[setting.Value()];
    // The old count is tested, so the hash kept is that of the first user with this setting.
    if (use.Users++ == 0) use.Hash = hash;
    users.m_hashes[user] = hash;
  }
  // getline also ends the loop on a read error; without this test a file read halfway would pass
  // as complete, with users missing.
  if (file.bad()) return UsersFileError("cannot read " + path + ": " + std::strerror(errno), true);
  if (users.m_hashes.empty()) return UsersFileError(path + ": no users");

  // The decoy costs what the most common setting costs; should none be
  // made, a real user's hash costs the same (its answer is never taken).
  auto common = settings.begin();
  // There is at least one setting here, as an empty file was refused above. Three users at bcrypt
  // cost 5 and one with SHA-512 make cost 5 the choice; on a tie the setting that sorts first
  // stays.
  for (auto it = settings.begin(); it != settings.end(); ++it)
    if (it->second.Users > common->second.Users) common = it;
  users.m_decoy = DecoyHash(common->first);
  if (users.m_decoy.empty()) users.m_decoy = common->second.Hash;
  return users;
}

// Hashes once whether or not the user exists, and looks at known only at the end; returning early
// for an unknown name would show by its speed which users there are.
bool TProxyUsers::Verify(const std::string& user, const std::string& password) const {
  const auto found = m_hashes.find(user);
  const bool known = found != m_hashes.end();
  const std::string& hash = known ? found->second : m_decoy;
  // crypt reads the password up to a NUL: a password with one is hashed
  // all the same, and never matches, whatever stands before the NUL.
  const bool whole = password.find('\0') == std::string::npos;
  // The stored hash serves as the setting, since it carries scheme, cost and salt; the right
  // password then gives the same string again. Without a NUL, find gives npos and substr keeps the
  // whole password.
  const std::string result = Detail::CryptHash(password.substr(0, password.find('\0')), hash);
  // An empty result means hashing failed, and counts as no match.
  const bool match = !result.empty() && ConstantTimeEqual(result, hash);
  // A match with the decoy, or with the fallback hash of a real user, must not let an unknown name
  // in, hence known.
  return match && known && whole;
}

// Runs a full hash on the calling thread for each well-formed header and remembers nothing; a
// header that is not Basic credentials is refused without one.
bool TProxyUsers::Allows(std::string_view authorization) const {
  const std::optional<TBasicCredentials> credentials = ReadBasicCredentials(authorization);
  return credentials && Verify(credentials->User, credentials->Password);
}

}  // namespace RateService
