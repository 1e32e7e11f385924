-- Every earlier run was written as a single part.
ALTER TABLE archive_runs ADD COLUMN parts INTEGER NOT NULL DEFAULT 1;
