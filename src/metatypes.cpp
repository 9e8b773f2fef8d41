// placeholder, filled in by the value-class work
