"""Base tools of Tarnwick."""
