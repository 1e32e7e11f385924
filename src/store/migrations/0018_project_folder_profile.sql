ALTER TABLE projects ADD COLUMN folder_profile TEXT NOT NULL DEFAULT 'auto';
