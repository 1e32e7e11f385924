ALTER TABLE archive_runs ADD COLUMN trash_status TEXT NOT NULL DEFAULT '';

ALTER TABLE archive_runs ADD COLUMN trash_path TEXT NOT NULL DEFAULT '';
