def build(n):
    s = ''
    while len(s) < n * 40:
        s += 'aé€😀'[len(s) % 4]
        s += s[len(s) // 2]
    return s[-1] + s[n] + s[len(s) - n]
def cells(n):
    t = 'Ä' * n
    set_cell(t + '!B' + str(n), build(n))
    set_cell('Sheet1!b3', get_cell(' A1 ') + n)
    return get_cell(t + '!b' + str(n))
x = round(1.5, 400) + float('0.' + '0' * 330 + '1')
def grow(n):
    y = 'é\x80'
    y += n
    return y
