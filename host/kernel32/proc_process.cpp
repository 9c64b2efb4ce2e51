// Placeholder until this area is written.
