// Placeholder until the transfer engine lands.
