CREATE TABLE storage_archives (
    storage_id TEXT NOT NULL REFERENCES project_storages(id) ON DELETE CASCADE,
    run_id     TEXT NOT NULL,
    name       TEXT NOT NULL,
    rel_path   TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT '',
    files      INTEGER NOT NULL DEFAULT 0,
    parts      INTEGER NOT NULL DEFAULT 0,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    seen_at    TEXT NOT NULL,
    PRIMARY KEY (storage_id, run_id)
);

CREATE INDEX idx_storage_archives_storage ON storage_archives(storage_id);
