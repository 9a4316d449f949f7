// The game-account texts handed to the web interface and the shell: the cases
// beyond the lending records' own tests.
#include <gtest/gtest.h>

#include "quorvanta/types/game_license/lending.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/write.hpp"

namespace quorvanta::types::game_license {
namespace {

// Returns the reader's message for a grant text that must be refused. If the text unexpectedly
// reads, the EXPECT_FALSE fails and the returned "(read)" also fails the caller's comparison, so
// one wrong case shows up twice.
std::string grant_error(std::string_view text) {
  auto result = from_json_text<GameLicenseGrantData>(text);
  EXPECT_FALSE(result.has_value()) << text;
  return result ? std::string("(read)") : result.error().message;
}

// The negative id is written as a signed JSON integer, and the keys come out in the record's field
// order.
TEST(GameLicenseJson, RevokeWithNegativeLicence) {
  EXPECT_EQ(to_json_text(GameLicenseRevokeData{-7, "admin", "Gone"}),
            R"({"license_id":-7,"reason":"admin","localized_message":"Gone"})");
}

// Every shape here must be refused: a bare string, null, an array with one element more than the
// record, and floats for the i64 id. 1e3 is refused even though its value is whole, and its
// message spells it 1000.0.
TEST(GameLicenseJson, GrantShapesRefused) {
  EXPECT_EQ(grant_error(R"("grant")"), "invalid type: string \"grant\", expected struct GameLicenseGrantData");
  EXPECT_EQ(grant_error("null"), "invalid type: null, expected struct GameLicenseGrantData");
  EXPECT_EQ(grant_error(R"([1,"p","e","",null,null,"t","c","w",0,15,"more"])"), "trailing characters");
  EXPECT_EQ(grant_error(R"({"license_id":1.5})"), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(grant_error(R"({"license_id":1e3})"), "invalid type: floating point `1000.0`, expected i64");
}

}  // namespace
}  // namespace quorvanta::types::game_license
