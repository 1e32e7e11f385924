#pragma once

// View records of the storage, receive, copy, delivery, hub, presence and synchronisation
// methods.

#include <map>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/context.h"
#include "base/json.h"
#include "cmd/zandoric-ui/shell/reply.h"

namespace zandoric::ui::bridge {

// A storage with the kind and file-system name given by the caller.
Json StorageView(const domain::Storage& s, std::string_view kind, std::string_view filesystem);
// The storages panel's row: the file-system name asked of the storage's volume now.
Json storageView(const app::App& a, const domain::Storage& s);
Json StorageCheckView(const app::StorageCheck& c);
Json StorageChecksView(const app::StorageCheckReport& r);
Json StorageSyncView(const app::StorageSyncReport& r);
Json PendingReceiveView(const domain::PendingReceive& p);
Json StorageReceiveView(const app::StorageReceiveReport& r);
Json StoragePullView(const app::StoragePullReport& r);

Json SyncCopyView(const app::SyncCopyItem& i);
Json SyncCopiesView(const app::SyncCopiesReport& r);
Json SyncAllView(const app::SyncAllReport& r);
Json ArchiveCopyView(const domain::ArchiveCopy& c);
Json PendingCopyView(const store::PendingCopySummary& p);
// The delivery overview as text (its archive list is long). checked_at: the one time of the
// call, already rendered; file_exists in the archives' order.
Reply DeliveryView(const app::DeliveryReport& r, const std::string& checked_at, const std::vector<bool>& file_exists);
Json HubRetentionView(const domain::HubRetention& r);
Json hubMachineView(const app::HubMachineState& s);
Json HubReadView(const app::HubReadReport& r);
Json HubStageView(const app::HubStageReport& r);
// names: the archive's file name by run id (empty when the look-up failed).
Json HubPullView(const app::HubPullReport& r, const std::map<std::string, store::ArchiveInfo>& names);
Json hubCleanupView(const app::HubCleanupReport& r);
Json PresenceReportView(const app::ArchivePresenceReport& r);

// The delivery overview: the service's report with each archive looked for on disk.
Result<Reply> Delivery(const Context& ctx, const app::App& a, std::string_view project);

}  // namespace zandoric::ui::bridge
