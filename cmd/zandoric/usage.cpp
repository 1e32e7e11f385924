#include "base/json.h"
#include "cmd/zandoric/cli.h"

namespace zandoric::cli {

// The usage text is part of the program's documented face: it keeps the documented synopses
// word for word, with the program names and the default catalogue path of this system.
const std::string_view kUsageText =
    R"(Zandoric M1 — ядро и CLI

  zandoric-cli [-db path] [-machine id] [-json] [-yes] <команда> [аргументы] [флаги]

Команды:
  add <path>        зарегистрировать рабочую папку и найти папки проекта
  list              список проектов
  folders <id|title> папки проекта и версии
  open <id|title>   состояние окна проекта (новое или сохранённое)
  archive <id|title> [-out dir] [-level normal] [-folders a,b] [-note text]
                    [-part-size 9MB|100MB|bytes] [-trash "*.bak,*.tmp"] [-trash-exclude a,b] [-ignore "*.log,*.dwl"] [-trash-keep] [-trash-delete -confirm-delete]
  stats <id|title> [-verify]
  import <id|title> [-verify]
  parts <id|title> -part-size 9MB [-level normal] [-folders a,b]
  hub-set <id|title> <path>
  hub-publish <id|title>
  hub-read <id|title>
  hub-stage <id|title> <run-id> <machine> [storage-label]
  hub-pull <id|title>
  hub-retention <id|title> [-enabled=true|false] [-keep N] [-days N]
  hub-clean <id|title> [-dry-run] [-yes]
  worker [-interval 15m] [-project <id|title>] [-verify] [-once]
  autostart status|enable|disable [-exe <zandoric-worker>] [-interval 15m]
  sync-all <id|title> [-verify] [-run <run-id>]... [-storage <storage-id>]...
  presence <id|title> [-verify] [-limit N]
  storage-add <id|title> <label> <path> [-no-copy] [-disabled]
  storage-list <id|title>
  storage-remove <id|title> <storage-id>
  storage-flags <id|title> <storage-id> [-check=true|false] [-copy=true|false]
  storage-check <id|title> [-verify]
  check-target <id|title> <path>
  copies <run-id>
  copy-pending <id|title>
  copy-sync <id|title>
  copy-cancel <id|title>
  copy-retry <copy-id>
  restore <run-id> -out <empty-dir> [-partial]
  manifest <run-id>  полный sidecar-манифест и список файлов
  trash-templates <id|title>
  trash-template-add <id|title> <name> <patterns> [-exclude a,b]
  trash-template-remove <id|title> <template-id>
  trash-template-export <id|title> <file.json>
  trash-template-import <id|title> <file.json>
  trash <run-id> <retry|keep|restore>
  close <id|title>  пометить окно закрытым
  delete <id|title> -yes  удалить проект из конфигурации (файлы не трогаются)

Флаги:
  -db       путь к SQLite (по умолчанию Zandoric/zandoric.db в $LOCALAPPDATA, иначе в $XDG_DATA_HOME, иначе в ~/.local/share)
  -machine  идентификатор машины (по умолчанию hostname)
  -json     вывод JSON
  -yes      подтвердить необратимое действие (delete, hub-clean))";

}  // namespace zandoric::cli
