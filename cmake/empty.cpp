// Placeholder unit for layers that have no units yet.
