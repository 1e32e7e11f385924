ALTER TABLE project_windows ADD COLUMN path_views TEXT NOT NULL DEFAULT '{}';
