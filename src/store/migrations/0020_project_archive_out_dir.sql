-- The output folder belongs to a project on one machine.
ALTER TABLE project_locations ADD COLUMN archive_out_dir TEXT NOT NULL DEFAULT '';
