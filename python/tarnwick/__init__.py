"""Tarnwick engineering tools."""
