/*
 * Gives Folder its path walking and the defaults the folder kinds share. split_path and local_part
 * turn a path into components. Each path operation walks with Local_Find_Folder to the folder
 * holding the last component and calls its Local_ operation there, so a mounted compound view
 * answers for everything beneath it. Consolidate packs a sub-folder, then Generate_Virtual_Files
 * mounts its view.
 */
#include "engine/store/folder.h"

#include "engine/store/compound_file_reader.h"
#include "engine/store/ram_folder.h"
#include "engine/util/coding.h"
#include "engine/util/error.h"

namespace engine {

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // `<=` takes the component after the last slash. For "a//b/": "a" is kept, the empty run at 2 is
  // skipped, then "b", then the empty end at 5, and at 6 the loop stops.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string local_part(std::string_view path) {
  auto parts = split_path(path);
  // An empty or all-slash path gives an empty name.
  return parts.empty() ? std::string() : parts.back();
}

FilePieces Folder::Local_Open_Pieces(const std::string& name) {
  FileBytes bytes = Local_Open_In(name);
  FilePieces out;
  // The piece shares the file's owner, so its bytes stay alive with the pieces.
  out.bytes.Append(Piece{bytes.owner, bytes.data, bytes.data.size()});
  out.identity = bytes.identity;
  return out;
}

void Folder::Local_Write_Pieces(const std::string& name, FilePieces pieces, bool sync) {
  Local_Write(name, pieces.bytes.Flatten(), sync);
}

std::unique_ptr<RAMFileHandle> Folder::Local_Open_FileHandle(const std::string&, std::uint32_t) {
  return nullptr;
}

FolderPtr Folder::Find_Folder(std::string_view path) {
  FolderPtr folder = shared_from_this();
  for (const std::string& part : split_path(path)) {
    folder = folder->Local_Find_Folder(part);
    if (!folder) return nullptr;
  }
  return folder;
}

FolderPtr Folder::Enclosing_Folder(std::string_view path) {
  auto parts = split_path(path);
  FolderPtr folder = shared_from_this();
  // Stops before the last component; a path of zero or one component gives this folder.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder = folder->Local_Find_Folder(parts[i]);
    if (!folder) return nullptr;
  }
  return folder;
}

FileBytes Folder::Open_In(std::string_view path) {
  FolderPtr folder = Enclosing_Folder(path);
  // Open_In and Write throw when the walk fails, while Exists and Delete return false.
  if (!folder) throw NotFound("no folder for " + std::string(path) + " in " + path_);
  return folder->Local_Open_In(local_part(path));
}

void Folder::Write(std::string_view path, std::string bytes, bool sync) {
  FolderPtr folder = Enclosing_Folder(path);
  if (!folder) throw IOError("no folder for " + std::string(path) + " in " + path_);
  folder->Local_Write(local_part(path), std::move(bytes), sync);
}

bool Folder::Exists(std::string_view path) {
  FolderPtr folder = Enclosing_Folder(path);
  return folder && folder->Local_Exists(local_part(path));
}

bool Folder::Delete(std::string_view path) {
  FolderPtr folder = Enclosing_Folder(path);
  return folder && folder->Local_Delete(local_part(path));
}

void Folder::MkDirs(std::string_view path) {
  FolderPtr folder = shared_from_this();
  for (const std::string& part : split_path(path)) {
    FolderPtr next = folder->Local_Find_Folder(part);
    if (!next) {
      // The result is ignored and success is judged by the lookup after it. An existing folder
      // passes, and a file of that name ends in IOError.
      folder->Local_MkDir(part);
      next = folder->Local_Find_Folder(part);
      if (!next) throw IOError("cannot create folder " + part + " in " + folder->Get_Path());
    }
    folder = std::move(next);
  }
}

void Folder::Consolidate(std::string_view path) {
  FolderPtr sub = Find_Folder(path);
  if (!sub) throw Error("Can't consolidate " + std::string(path));
  if (sub->Is_Compound()) throw Error("Can't consolidate " + std::string(path) + " twice");
  CompoundFileWriter::Write(*sub);
  Generate_Virtual_Files(path);
}

void Folder::Generate_Virtual_Files(std::string_view path) {
  FolderPtr sub = Find_Folder(path);
  FolderPtr enclosing = Enclosing_Folder(path);
  if (!sub || !enclosing) throw Error("Can't consolidate " + std::string(path));
  if (sub->Is_Compound()) throw Error("Can't consolidate " + std::string(path) + " twice");
  // The folder's own path passes the checks but has no name to mount it at, so nothing is mounted.
  if (split_path(path).empty()) return;
  enclosing->Local_Mount(local_part(path), CompoundFileReader::Open(sub));
}

}  // namespace engine
