"""Training toolkit: teachers, trainers and evaluators for the synthesis models."""
