// Stand-in of the media platform: the services the engine's hosts take from it on this system.
