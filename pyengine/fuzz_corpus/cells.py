def main():
    total = 0
    for i in range(5):
        v = get_cell('A' + str(i + 1))
        if v != None:
            total += v
    set_cell('B1', total)
    return [total, 'done', 2.5 ** 2, 7 // -2, -7 % 3]
