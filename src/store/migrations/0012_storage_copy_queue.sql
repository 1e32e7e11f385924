ALTER TABLE project_storages ADD COLUMN copy_enabled INTEGER NOT NULL DEFAULT 1;

ALTER TABLE archive_copies ADD COLUMN storage_id TEXT NOT NULL DEFAULT '';

-- Copies made before storages were tracked find their storage by its path.
UPDATE archive_copies
SET storage_id = COALESCE((
    SELECT s.id
    FROM archive_runs r
    JOIN project_storages s ON s.project_id = r.project_id
    WHERE r.id = archive_copies.run_id
      AND lower(trim(s.path)) = lower(trim(archive_copies.dest))
    LIMIT 1
), '');

-- Destinations that differ only in case or surrounding spaces can name one storage: the
-- first copy keeps it, so that the unique index below can be built.
UPDATE archive_copies
SET storage_id = ''
WHERE storage_id <> ''
  AND EXISTS (
    SELECT 1 FROM archive_copies o
    WHERE o.run_id = archive_copies.run_id
      AND o.storage_id = archive_copies.storage_id
      AND o.rowid < archive_copies.rowid
  );

CREATE UNIQUE INDEX idx_archive_copies_run_storage ON archive_copies(run_id, storage_id)
WHERE storage_id <> '';
