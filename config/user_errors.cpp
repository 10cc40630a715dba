#include "config/user_errors.h"

#include <exception>

#include "text/text.h"

namespace dorivo {

std::string pathText(const std::filesystem::path& path) {
  try {
    return toUtf8(std::filesystem::path(path).make_preferred().u16string());
  } catch (const std::exception&) {
    try {
      return toUtf8(path.filename().u16string());
    } catch (const std::exception&) {
      return "?";
    }
  }
}

std::string dataFolderErrorText(const std::filesystem::path& folder) {
  return "設定を置くフォルダーを作れませんでした。\n" + pathText(folder) +
         "\n同じ名前のファイルがないか、そこに書き込めるかを確かめてから、起動し直してください。";
}

std::string settingsFolderErrorText(const std::filesystem::path& folder) {
  return "設定の一時ファイルを作れません\n" + pathText(folder) +
         "\nこのフォルダーに書き込めません。フォルダーが読み取り専用になっていないか、ディスクに空きがあるかを確かめてください。";
}

std::string settingsSaveErrorText(const std::filesystem::path& file) {
  return "settings.json を保存できません\n" + pathText(file) +
         "\nファイルが読み取り専用になっていないか、ほかのアプリが開いていないか、ディスクに空きがあるかを確かめてください。";
}

std::string settingsBackupErrorText(const std::filesystem::path& file) {
  return "壊れた settings.json を残せません\n" + pathText(file) +
         "\n別の名前で残せなかったので、起動をやめました。フォルダーが読み取り専用になっていないかを確かめてから、起動し直してください。";
}

std::string toolsFolderErrorText(const std::filesystem::path& folder) {
  return "道具のフォルダーを読めません\n" + pathText(folder) +
         "\nフォルダーを開けるかを確かめてから、起動し直してください。";
}

std::string programFileErrorText(std::string_view reason, const std::filesystem::path& path) {
  return std::string(reason) + "\n" + pathText(path) +
         "\nDorivo のファイルが足りないか、壊れています。Dorivo を入れ直してください。";
}

}  // namespace dorivo
