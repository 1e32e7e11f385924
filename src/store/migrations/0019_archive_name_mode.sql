ALTER TABLE projects ADD COLUMN archive_name_mode TEXT NOT NULL DEFAULT 'folder';
