// Files held as immutable pieces: the list's own operations, a RAM folder
// keeping a file in pieces (read whole or piece by piece, views surviving a
// replace, writes through a handle gathering it first), and the streaming
// checksum that seals such files.
#include "engine/store/pieces.h"

#include <gtest/gtest.h>

#include "engine/store/ram_folder.h"
#include "engine/util/checksum.h"
#include "engine/util/error.h"

namespace engine {
namespace {

TEST(PieceListTest, AppendsFindsAndCuts) {
  const auto buffer = std::make_shared<const std::string>("abcdefgh");
  const std::string_view all(*buffer);
  PieceList list;
  list.Append(Piece{buffer, all.substr(0, 3), buffer->size()});
  list.Append(Piece{buffer, all.substr(3, 2), buffer->size()});  // continues it: one piece
  list.Append(Piece{});                                          // empty: dropped
  list.Append(own_piece("XYZ"));
  list.Append(Piece{buffer, all.substr(6, 2), buffer->size()});  // not adjacent to "XYZ"
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Size(), 10u);
  EXPECT_EQ(list.Flatten(), "abcdeXYZgh");
  EXPECT_EQ(list.At(0).data.data(), buffer->data());

  struct Case {
    std::uint64_t offset, length;
    bool one_view;
    std::string bytes;
  };
  for (const Case& c : {Case{0, 5, true, "abcde"}, Case{5, 3, true, "XYZ"}, Case{4, 2, false, "eX"},
                        Case{7, 3, false, "Zgh"}, Case{10, 0, true, ""}, Case{0, 10, false, "abcdeXYZgh"}}) {
    std::string_view view;
    EXPECT_EQ(list.View(c.offset, c.length, &view), c.one_view) << c.offset;
    if (c.one_view) {
      EXPECT_EQ(view, c.bytes);
    }
    EXPECT_EQ(list.Sub(c.offset, c.length).Flatten(), c.bytes) << c.offset;
    // As one piece: the list's own memory where one view holds the bytes,
    // else a copy that lives on by itself.
    const Piece piece = list.Contiguous(c.offset, c.length);
    EXPECT_EQ(piece.data, c.bytes) << c.offset;
    if (c.one_view && c.length > 0) {
      EXPECT_EQ(piece.data.data(), view.data());
    }
    if (!c.one_view) {
      EXPECT_NE(piece.owner, buffer);
      EXPECT_TRUE(piece.owner);
    }
  }
  std::string_view view;
  EXPECT_FALSE(list.View(8, 3, &view));  // past the end
  EXPECT_THROW(list.Sub(8, 3), Error);
  EXPECT_THROW(list.Contiguous(8, 3), Error);
  EXPECT_EQ(list.Find(0), 0u);
  EXPECT_EQ(list.Find(4), 0u);
  EXPECT_EQ(list.Find(5), 1u);
  EXPECT_EQ(list.Find(9), 2u);
  // A part shares the memory of the whole.
  EXPECT_EQ(list.Sub(6, 4).At(0).data.data(), list.At(1).data.data() + 1);
}

TEST(PieceListTest, StreamingChecksumMatchesTheWhole) {
  const std::string bytes(100000, 'q');
  StreamingChecksum sum;
  sum.Update(std::string_view(bytes).substr(0, 777));
  const StreamingChecksum at_777 = sum;
  sum.Update(std::string_view(bytes).substr(777));
  EXPECT_EQ(sum.Digest(), checksum(bytes));
  // A copy goes on from where it was taken.
  StreamingChecksum later = at_777;
  later.Update(std::string_view(bytes).substr(777, 23));
  EXPECT_EQ(later.Digest(), checksum(std::string_view(bytes).substr(0, 800)));
  std::string sealed = "body";
  seal(sealed);
  EXPECT_EQ(sealed.substr(4), footer_of(checksum("body")));
}

TEST(RAMPiecesTest, FileInPiecesReadsWholeAndSharesItsPieces) {
  auto folder = std::make_shared<RAMFolder>("index");
  FilePieces file;
  file.bytes.Append(own_piece("first-"));
  file.bytes.Append(own_piece("second"));
  const char* first_address = file.bytes.At(0).data.data();
  folder->Local_Write_Pieces("f", file, false);

  const FilePieces pieces = folder->Local_Open_Pieces("f");
  ASSERT_EQ(pieces.bytes.Count(), 2u);
  EXPECT_EQ(pieces.bytes.At(0).data.data(), first_address);  // kept, not copied
  EXPECT_FALSE(pieces.identity.authenticated);
  const FileBytes whole = folder->Local_Open_In("f");
  EXPECT_EQ(whole.data, "first-second");

  // Replacing the file leaves what was opened intact.
  folder->Local_Write("f", "other", false);
  EXPECT_EQ(whole.data, "first-second");
  EXPECT_EQ(pieces.bytes.Flatten(), "first-second");
  EXPECT_EQ(folder->Local_Open_In("f").data, "other");

  // Bytes the engine marks as its own stay authenticated until a handle
  // writes into them, which gathers the pieces into one buffer first.
  file.identity.authenticated = true;
  folder->Local_Write_Pieces("g", file, false);
  EXPECT_TRUE(folder->Local_Open_In("g").identity.authenticated);
  auto handle = folder->Local_Open_FileHandle("g", FH_WRITE_ONLY);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(handle->Write("!", 1));
  const FilePieces changed = folder->Local_Open_Pieces("g");
  EXPECT_EQ(changed.bytes.Count(), 1u);
  EXPECT_EQ(changed.bytes.Flatten(), "first-second!");
  EXPECT_FALSE(changed.identity.authenticated);
}

TEST(RAMPiecesTest, DamageAcrossPiecesIsFound) {
  std::string body = "stored blocks";
  std::string footer = footer_of(checksum(body));
  FilePieces file;
  file.bytes.Append(own_piece(body.substr(0, 6)));
  file.bytes.Append(own_piece(body.substr(6) + footer.substr(0, 3)));
  file.bytes.Append(own_piece(footer.substr(3)));
  EXPECT_EQ(unseal_pieces(file, "f").Flatten(), body);

  FilePieces damaged;
  damaged.bytes.Append(own_piece("stored"));
  damaged.bytes.Append(own_piece(" blockz" + footer));
  EXPECT_THROW(unseal_pieces(damaged, "f"), CorruptionError);
  damaged.identity.authenticated = true;  // trusted bytes are not read again
  EXPECT_EQ(unseal_pieces(damaged, "f").Size(), body.size());
}

}  // namespace
}  // namespace engine
